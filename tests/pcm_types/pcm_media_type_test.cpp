// The PCM types the decoders offer: which forms, in which order, with which
// fields.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "framework/pcm_media_type.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/vfwmsgs.h"

namespace {

// Asks getPcmMediaType for positions 0, 1, 2 and so on, and checks each answer's format block
// against values worked out from the PcmFormat. A parameter row gives the offer, the channel count
// and the tags expected, and the length of that tag list is also the position where the list must
// end. The tests after the table cover bad arguments, a byte rate too large for its field, a
// format without channels, and a type object that buildPcmMediaType fills twice.
struct OfferCase {
  std::string name;
  PcmTypeOffer offer;
  int channels;
  // The tags listed, in order.
  std::vector<WORD> tags;
};

class PcmOfferTest : public testing::TestWithParam<OfferCase> {};

TEST_P(PcmOfferTest, ListsTheFormsInOrder) {
  const OfferCase& c = GetParam();
  PcmFormat format;
  format.sampleRate = 44100;
  format.channels = c.channels;
  format.bitsPerSample = 16;
  format.channelMask = channelMaskForCount(c.channels);
  // Runs one position past the list so that its end is checked too: for {kExt, kPcm}, positions 0
  // and 1 must give S_OK and position 2 VFW_S_NO_MORE_ITEMS.
  for (size_t i = 0; i <= c.tags.size(); ++i) {
    CMediaType type;
    const HRESULT hr = getPcmMediaType(static_cast<int>(i), format, c.offer, &type);
    if (i == c.tags.size()) {
      EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS);
      break;
    }
    // Compared with S_OK exactly, because VFW_S_NO_MORE_ITEMS is a success code as well and
    // SUCCEEDED would let a list that ends early pass.
    ASSERT_EQ(hr, S_OK) << i;
    EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx));
    // The larger structure holds either form. The plain form fills its first 18 bytes and the rest
    // stays zero.
    WAVEFORMATEXTENSIBLE wave = {};
    ASSERT_GE(type.FormatLength(), sizeof(WAVEFORMATEX));
    std::memcpy(&wave, type.Format(), std::min<size_t>(type.FormatLength(), sizeof(wave)));
    EXPECT_EQ(wave.Format.wFormatTag, c.tags[i]) << i;
    EXPECT_EQ(wave.Format.nChannels, c.channels);
    // 16 bits are 2 bytes a sample, so 6 channels give a block of 12 bytes and 529,200 bytes a
    // second.
    EXPECT_EQ(wave.Format.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(wave.Format.nAvgBytesPerSec, 44100u * 2 * static_cast<unsigned>(c.channels));
    EXPECT_EQ(type.GetSampleSize(), static_cast<ULONG>(2 * c.channels));
    if (c.tags[i] == WAVE_FORMAT_EXTENSIBLE) {
      // 40 is the 18-byte WAVEFORMATEX plus the 22 bytes that cbSize counts.
      EXPECT_EQ(type.FormatLength(), 40u);
      EXPECT_EQ(wave.Format.cbSize, 22);
      EXPECT_EQ(wave.Samples.wValidBitsPerSample, 16);
      EXPECT_EQ(wave.dwChannelMask, channelMaskForCount(c.channels));
      EXPECT_TRUE(IsEqualGUID(wave.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    } else {
      EXPECT_EQ(type.FormatLength(), 18u);
      EXPECT_EQ(wave.Format.cbSize, 0);
    }
  }
}

const WORD kExt = WAVE_FORMAT_EXTENSIBLE;
const WORD kPcm = WAVE_FORMAT_PCM;

// When both forms are offered, mono, stereo and 7 channels list the plain form alone, while 3 and
// 6 channels list the extensible form first.
INSTANTIATE_TEST_SUITE_P(
    Offers, PcmOfferTest,
    testing::Values(OfferCase{"ExtensibleOnlyMono", PcmTypeOffer::kExtensibleOnly, 1, {kExt}},
                    OfferCase{"ExtensibleOnly8", PcmTypeOffer::kExtensibleOnly, 8, {kExt}},
                    OfferCase{"BothFormsMono", PcmTypeOffer::kExtensibleThenPlain, 1, {kPcm}},
                    OfferCase{"BothFormsStereo", PcmTypeOffer::kExtensibleThenPlain, 2, {kPcm}},
                    OfferCase{"BothForms3", PcmTypeOffer::kExtensibleThenPlain, 3, {kExt, kPcm}},
                    OfferCase{"BothForms6", PcmTypeOffer::kExtensibleThenPlain, 6, {kExt, kPcm}},
                    OfferCase{"BothForms7", PcmTypeOffer::kExtensibleThenPlain, 7, {kPcm}}),
    [](const testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

TEST(PcmMediaType, RefusesBadPositionsAndHoldsTheByteRate) {
  PcmFormat format;
  format.sampleRate = 0xFFFFFFFF;
  format.channels = 8;
  format.bitsPerSample = 32;
  CMediaType type;
  EXPECT_EQ(getPcmMediaType(-1, format, PcmTypeOffer::kExtensibleOnly, &type), E_INVALIDARG);
  EXPECT_EQ(getPcmMediaType(0, format, PcmTypeOffer::kExtensibleOnly, nullptr), E_POINTER);
  ASSERT_EQ(getPcmMediaType(0, format, PcmTypeOffer::kExtensibleOnly, &type), S_OK);
  WAVEFORMATEX wave = {};
  std::memcpy(&wave, type.Format(), sizeof(wave));
  // A frame is 8 * 4 = 32 bytes, so the true rate does not fit in 32 bits. It must stop at the
  // maximum; a wrapped product would be 0xFFFFFFE0.
  EXPECT_EQ(wave.nAvgBytesPerSec, 0xFFFFFFFFu);
  // No channels: variable-size samples, not a sample size of 0.
  format.channels = 0;
  CMediaType empty;
  ASSERT_EQ(getPcmMediaType(0, format, PcmTypeOffer::kExtensibleOnly, &empty), S_OK);
  EXPECT_FALSE(empty.IsFixedSize());
}

// A type built twice keeps only its last format block (LeakSanitizer
// shows the first one otherwise).
TEST(PcmMediaType, ATypeBuiltAgainFreesItsBlock) {
  PcmFormat format;
  format.sampleRate = 48000;
  format.channels = 6;
  CMediaType type;
  buildPcmMediaType(format, true, &type);
  buildPcmMediaType(format, false, &type);
  // 18 bytes is the plain form's length, so the block of the second call is the one in place.
  EXPECT_EQ(type.FormatLength(), 18u);
}

}  // namespace
