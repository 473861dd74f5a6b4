// The splitter framework's pure logic, without a graph: packets and
// cancelers, track media types byte for byte, pre-reading, seeking flags,
// buffering progress and pin pacing.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "framework/buffering_control.h"
#include "framework/coordinator.h"
#include "framework/media_packet.h"
#include "framework/media_seeking.h"
#include "framework/splitter_output_pin.h"
#include "framework/track.h"
#include "platform/pacing.h"
#include "scripted_container.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million of them make one second.
const REFERENCE_TIME kSecond = 10000000;
// The smallest 64-bit value is what the laggard's time holds after resetTime(). Subtracting it
// from zero or more overflows, which is why the arithmetic and pacing tests keep using it.
const REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();

typedef std::vector<BYTE> Bytes;

// Writes the low byte first, so 0x00FF becomes FF 00. Bits above the sixteenth are dropped.
void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
// Takes exactly four bytes, low byte first, whether unsigned long has 32 or 64 bits on the
// platform.
void put32(Bytes& b, unsigned long v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// Lays out a WAVEFORMATEX by hand as 2+2+4+4+2+2+2 = 18 bytes, so the expected bytes do not depend
// on the structure under test. cbSize is only written as a number; a caller that expects extra
// bytes has to append them itself.
Bytes waveFormat(unsigned tag, unsigned channels, unsigned long rate,
                 unsigned long avg, unsigned align, unsigned bits,
                 unsigned cbSize) {
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, avg);
  put16(b, align);
  put16(b, bits);
  put16(b, cbSize);
  return b;
}
// Copying the block into a vector lets one comparison cover both its length and its content.
Bytes formatOf(const CMediaType& type) {
  return Bytes(type.Format(), type.Format() + type.FormatLength());
}
// The left side is taken by value and extended, so shared constants such as kBaseWave stay
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Packets and cancelers ----

TEST(MediaPacket, NullDataLeavesSizeBytesForTheMaker) {
  // With no source data the packet still allocates the 100 bytes, for the caller to fill
  // afterwards.
  MediaPacketPtr packet(new CMediaPacket(1, nullptr, 100, 5, 6, true, false));
  EXPECT_EQ(100, packet->m_data.m_size);
  EXPECT_NE(nullptr, packet->m_data.take());
  EXPECT_EQ(nullptr, packet->m_mediaType);
}

TEST(MediaPacket, CopiesDataAndFields) {
  const char text[] = "abcd";
  // The size of 4 leaves out the terminating NUL of text. The two flags are the reverse of those
  // in the test above, so a constructor that swapped them would fail here.
  MediaPacketPtr packet(new CMediaPacket(3, text, 4, 10, 20, false, true));
  EXPECT_EQ(3, packet->m_streamId);
  EXPECT_EQ(10, packet->m_start);
  EXPECT_EQ(20, packet->m_stop);
  EXPECT_FALSE(packet->m_syncPoint);
  EXPECT_TRUE(packet->m_discontinuity);
  ASSERT_EQ(4, packet->m_data.m_size);
  EXPECT_EQ(0, std::memcmp(packet->m_data.m_data, text, 4));
}

TEST(MediaPacket, NegativeSizeGivesAnEmptyPayload) {
  // The size of -5 becomes 0 although a data pointer is given, so it never reaches an allocation
  // or copy as a huge unsigned number.
  MediaPacketPtr packet(new CMediaPacket(1, "x", -5, 0, 0, true, false));
  EXPECT_EQ(0, packet->m_data.m_size);
}

TEST(MediaPacket, OwnsItsMediaType) {
  // ASan reports a leak when the destructor does not free it.
  MediaPacketPtr packet(new CMediaPacket(1, nullptr, 1, 0, 0, true, false));
  CMediaType type(&MEDIATYPE_Audio);
  // A format block gives the media type a second allocation. CreateMediaType() copies it as well,
  // so the packet has to free both the block and the structure around it.
  type.AllocFormatBuffer(18);
  packet->m_mediaType = CreateMediaType(&type);
  ASSERT_NE(nullptr, packet->m_mediaType);
}

TEST(TaskCanceler, CountsReferencesAndStaysCancelled) {
  TaskCancelerPtr canceler(new CTaskCanceler());
  EXPECT_EQ(1, canceler->m_refCount);
  {
    // Copying the pointer takes the count from 1 to 2, and leaving the scope brings it back to 1.
    // Both pointers refer to the same canceler.
    TaskCancelerPtr copy = canceler;
    EXPECT_EQ(2, canceler->m_refCount);
  }
  EXPECT_EQ(1, canceler->m_refCount);
  EXPECT_FALSE(isCanceled(canceler));
  canceler->cancel();
  EXPECT_TRUE(isCanceled(canceler));
  // A null pointer counts as cancelled, so callers need no null check of their own before asking.
  EXPECT_TRUE(isCanceled(TaskCancelerPtr()));
}

TEST(TimeArithmetic, WrapsAndSaturatesWithoutOverflow) {
  const REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  // 0 minus -2^63 is 2^63, one more than the type can hold, and wraps to kMin. -1 minus -2^63 is
  // 2^63 - 1, which just fits and gives kMax.
  EXPECT_EQ(kMin, wrappingDifference(0, kMin));
  EXPECT_EQ(kMax, wrappingDifference(-1, kMin));
  EXPECT_EQ(-5, wrappingDifference(5, 10));
  // The saturating form stops at the nearer end instead of wrapping: kMin - 1 stays kMin, and 1 -
  // kMin, which would be 2^63 + 1, becomes kMax.
  EXPECT_EQ(kMin, saturatingDifference(kMin, 1));
  EXPECT_EQ(kMax, saturatingDifference(1, kMin));
  EXPECT_EQ(3, saturatingDifference(5, 2));
}

// ---- Tracks and media types ----

scoped_refptr<CAudioTrack> makeTrack(const char* codecId, const Bytes& priv) {
  scoped_refptr<CAudioTrack> track(new CAudioTrack(1));
  // The numbers agree with each other: 2 channels of 16 bits make a block of 4 bytes, and 44100
  // blocks per second make 176400 bytes. The helpers for the expected Vorbis blocks repeat the
  // rate, channels and bits, so a change here has to be made there too.
  track->m_sampleRate = 44100;
  track->m_channels = 2;
  track->m_bitsPerSample = 16;
  track->m_avgBytesPerSec = 176400;
  track->m_blockAlign = 4;
  track->m_formatTag = 0x00FF;
  track->setCodecId(codecId);
  // An empty argument leaves the codec private data unset instead of setting it to zero bytes.
  if (!priv.empty())
    track->setCodecPrivate(priv.data(), static_cast<int>(priv.size()));
  // This comes last because the media types are built from the fields, codec id and private data
  // as they stand at the time of the call.
  track->createMediaTypes();
  return track;
}

// The plain 18-byte format that the fields in makeTrack() give when no private data follows.
const Bytes kBaseWave = waveFormat(0x00FF, 2, 44100, 176400, 4, 16, 0);

TEST(AudioTrack, ConstructionDefaults) {
  CAudioTrack track(7);
  EXPECT_EQ(7, track.m_id);
  EXPECT_EQ(2, track.getType());
  EXPECT_EQ(1, track.m_blockAlign);
  EXPECT_EQ(0, track.m_formatTag);
  EXPECT_TRUE(IsEqualGUID(track.m_subtype, GUID_NULL));
  // Construction alone offers no types; the list stays empty until createMediaTypes() is called.
  EXPECT_TRUE(track.m_mediaTypes.empty());
}

TEST(AudioTrack, SubtypeFromTagOrExplicit) {
  // No subtype is set here, so it has to be derived from the format tag: 0x00FF gives RAW_AAC1.
  scoped_refptr<CAudioTrack> byTag = makeTrack("", Bytes());
  ASSERT_EQ(1u, byTag->m_mediaTypes.size());
  EXPECT_TRUE(IsEqualGUID(*byTag->m_mediaTypes[0]->Subtype(),
                          MEDIASUBTYPE_RAW_AAC1));

  // This track has the same tag as the one above, so the different result shows that an explicit
  // subtype takes precedence over the tag.
  scoped_refptr<CAudioTrack> explicitType(new CAudioTrack(1));
  explicitType->m_formatTag = 0x00FF;
  explicitType->m_subtype = MEDIASUBTYPE_DTS;
  explicitType->createMediaTypes();
  ASSERT_EQ(1u, explicitType->m_mediaTypes.size());
  EXPECT_TRUE(IsEqualGUID(*explicitType->m_mediaTypes[0]->Subtype(),
                          MEDIASUBTYPE_DTS));
}

// One codec mapping that yields a single media type. priv is the codec private data handed to the
// track, and format is the complete expected format block, including any bytes after the 18 fixed
// ones.
struct SingleTypeCase {
  const char* codecId;
  Bytes priv;
  Bytes format;
  BOOL temporalCompression;
};

class SingleTypeMapping : public ::testing::TestWithParam<SingleTypeCase> {};

TEST_P(SingleTypeMapping, ByteForByte) {
  const SingleTypeCase& c = GetParam();
  scoped_refptr<CAudioTrack> track = makeTrack(c.codecId, c.priv);
  // This has to be an ASSERT: the next line indexes the list, and an EXPECT would go on into an
  // empty vector.
  ASSERT_EQ(1u, track->m_mediaTypes.size());
  const CMediaType& type = *track->m_mediaTypes[0];
  EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RAW_AAC1));
  EXPECT_TRUE(IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx));
  EXPECT_EQ(TRUE, type.bFixedSizeSamples);
  EXPECT_EQ(256000u, type.lSampleSize);
  EXPECT_EQ(c.temporalCompression, type.bTemporalCompression);
  EXPECT_EQ(c.format, formatOf(type));
  // Building the types must read the private data to its end, so the read position finishes equal
  // to the size.
  EXPECT_EQ(track->m_codecPrivate.m_size, track->m_codecPrivate.m_readPos);
}

// The rows differ in how private data reaches the format. The default mapping appends it and
// counts it in cbSize, so two bytes give cbSize 2 and a block of 20 bytes. "Real" appends the same
// two bytes but leaves cbSize at 0.
INSTANTIATE_TEST_SUITE_P(
    Mappings, SingleTypeMapping,
    ::testing::Values(
        SingleTypeCase{"", Bytes(), kBaseWave, TRUE},
        SingleTypeCase{"", Bytes{0x12, 0x10},
                       waveFormat(0x00FF, 2, 44100, 176400, 4, 16, 2) +
                           Bytes{0x12, 0x10},
                       TRUE},
        SingleTypeCase{"Real", Bytes{0x12, 0x10}, kBaseWave + Bytes{0x12, 0x10},
                       TRUE},
        // Letter case matters: this is the default mapping.
        SingleTypeCase{"a_flac", Bytes{1, 2, 3},
                       waveFormat(0x00FF, 2, 44100, 176400, 4, 16, 3) +
                           Bytes{1, 2, 3},
                       TRUE}));

TEST(AudioTrack, WaveFieldsTakeTheLow16Bits) {
  scoped_refptr<CAudioTrack> track(new CAudioTrack(1));
  // Each of the four 16-bit fields gets bit 16 set on top of its real value: 0x10001 becomes 1,
  // 0x10002 becomes 2, 0x10018 becomes 24 and 0x10006 becomes 6. The two rates are 32-bit fields
  // and stay whole.
  track->m_formatTag = 0x10001;
  track->m_channels = 0x10002;
  track->m_bitsPerSample = 0x10018;
  track->m_blockAlign = 0x10006;
  track->m_sampleRate = 48000;
  track->m_avgBytesPerSec = 288000;
  track->createMediaTypes();
  ASSERT_EQ(1u, track->m_mediaTypes.size());
  EXPECT_EQ(waveFormat(1, 2, 48000, 288000, 6, 24, 0),
            formatOf(*track->m_mediaTypes[0]));
  // The subtype follows the cut tag as well: 0x10001 is treated as 1, which is PCM.
  EXPECT_TRUE(IsEqualGUID(*track->m_mediaTypes[0]->Subtype(), MEDIASUBTYPE_PCM));
}

TEST(AudioTrack, FlacOffersTwoTypesWithTheCodecPrivateBytes) {
  Bytes priv(42);
  // Multiples of 7 make all 42 bytes different, even where the cast wraps (37 * 7 = 259 becomes
  // 3), so a shifted or repeated copy cannot pass.
  for (size_t i = 0; i < priv.size(); ++i) priv[i] = static_cast<BYTE>(i * 7);
  scoped_refptr<CAudioTrack> track = makeTrack("A_FLAC", priv);
  ASSERT_EQ(2u, track->m_mediaTypes.size());
  const Bytes expected = waveFormat(0x00FF, 2, 44100, 176400, 4, 16, 42) + priv;
  // The order counts, since a peer is offered the types from the front: plain FLAC first, then the
  // framed variant.
  EXPECT_TRUE(IsEqualGUID(*track->m_mediaTypes[0]->Subtype(), MEDIASUBTYPE_FLAC));
  EXPECT_TRUE(IsEqualGUID(*track->m_mediaTypes[1]->Subtype(),
                          MEDIASUBTYPE_FLAC_FRAMED));
  for (const auto& type : track->m_mediaTypes) {
    // 18 fixed bytes plus 42 private bytes make 60.
    EXPECT_EQ(60u, type->FormatLength());
    EXPECT_EQ(expected, formatOf(*type));
    EXPECT_EQ(FALSE, type->bTemporalCompression);
    EXPECT_TRUE(IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx));
  }
  // Each type needs a format block of its own. CMediaType frees its block on destruction, so a
  // shared one would be freed twice.
  EXPECT_NE(track->m_mediaTypes[0]->Format(), track->m_mediaTypes[1]->Format());

  // Missing private data does not reduce the offer: both types are still there, with the bare 18
  // bytes and cbSize 0.
  scoped_refptr<CAudioTrack> bare = makeTrack("A_FLAC", Bytes());
  ASSERT_EQ(2u, bare->m_mediaTypes.size());
  EXPECT_EQ(kBaseWave, formatOf(*bare->m_mediaTypes[0]));
  EXPECT_EQ(kBaseWave, formatOf(*bare->m_mediaTypes[1]));
}

Bytes vorbisFormat(unsigned channels, unsigned long rate) {
  Bytes b;
  put16(b, channels);
  // VORBISFORMAT has two bytes of padding between the 16-bit channel count and the 32-bit rate.
  // They are part of the comparison, so the track has to zero them. The whole block is 24 bytes.
  put16(b, 0);
  put32(b, rate);
  put32(b, 0xFFFFFFFFul);
  put32(b, 0xFFFFFFFFul);
  put32(b, 0xFFFFFFFFul);
  put32(b, 0);  // 0.0f
  return b;
}

// Builds the fixed part of 24 bytes, six 32-bit numbers, and appends the joined headers. Rate and
// sample size are those of makeTrack(). The array parameter is really a pointer, so the caller
// must provide three sizes.
Bytes vorbis2Format(unsigned long sizes[3], const Bytes& headers) {
  Bytes b;
  put32(b, 2);
  put32(b, 44100);
  put32(b, 16);
  for (int i = 0; i < 3; ++i) put32(b, sizes[i]);
  return b + headers;
}

// Checks the type that needs no headers, which is why it is offered even when the private data
// cannot be split. It matches only tracks with the rate and channels of makeTrack().
void expectVorbisType(const CMediaType& type) {
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_Vorbis));
  EXPECT_TRUE(IsEqualGUID(*type.FormatType(), FORMAT_VorbisFormat));
  EXPECT_EQ(vorbisFormat(2, 44100), formatOf(type));
  EXPECT_EQ(TRUE, type.bFixedSizeSamples);
  EXPECT_EQ(256000u, type.lSampleSize);
  EXPECT_EQ(FALSE, type.bTemporalCompression);
}

TEST(AudioTrack, XiphLacedVorbisHeaders) {
  Bytes headers;
  for (int i = 0; i < 30 + 520 + 100; ++i) headers.push_back(static_cast<BYTE>(i));
  // The first byte is the number of headers less one. Sizes follow for all but the last header,
  // each as a run of bytes that ends with the first one below 255: 30, then 255 + 255 + 10 = 520.
  // The third header gets what is left, 650 - 550 = 100 bytes.
  const Bytes priv = Bytes{2, 30, 255, 255, 10} + headers;
  scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS", priv);
  ASSERT_EQ(2u, track->m_mediaTypes.size());
  const CMediaType& first = *track->m_mediaTypes[0];
  EXPECT_TRUE(IsEqualGUID(*first.Subtype(), MEDIASUBTYPE_Vorbis2));
  EXPECT_TRUE(IsEqualGUID(*first.FormatType(), FORMAT_VorbisFormat2));
  // 24 fixed bytes plus 650 header bytes; the five lacing bytes are not carried over.
  EXPECT_EQ(674u, first.FormatLength());
  unsigned long sizes[3] = {30, 520, 100};
  EXPECT_EQ(vorbis2Format(sizes, headers), formatOf(first));
  expectVorbisType(*track->m_mediaTypes[1]);
}

TEST(AudioTrack, XiphLacingThatDoesNotGiveThreeHeadersOffersVorbisOnly) {
  const Bytes cases[] = {
      Bytes{1, 3, 1, 2, 3, 4, 5},       // two headers
      Bytes{2, 30, 20, 1, 2, 3},        // sizes past the bytes that follow
      Bytes{2, 255, 255},               // lacing runs past the end
      Bytes{7},                         // one byte: no list
  };
  // Bad lacing is no reason to drop the track. Only the Vorbis2 type, which has to contain the
  // headers, is left out, and the plain one moves to the front of the list.
  for (const Bytes& priv : cases) {
    scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS", priv);
    ASSERT_EQ(1u, track->m_mediaTypes.size());
    expectVorbisType(*track->m_mediaTypes[0]);
  }
}

TEST(AudioTrack, OggVorbisHeaders) {
  // In this layout each header follows its own 32-bit little-endian length: 3 for "abc", 2 for
  // "de" and 1 for "f". The lengths move into the fixed part of the format, and the headers are
  // joined without them.
  const Bytes priv = Bytes{3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e', 1, 0, 0, 0, 'f'};
  scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS/OGG", priv);
  ASSERT_EQ(2u, track->m_mediaTypes.size());
  unsigned long sizes[3] = {3, 2, 1};
  EXPECT_EQ(vorbis2Format(sizes, Bytes{'a', 'b', 'c', 'd', 'e', 'f'}),
            formatOf(*track->m_mediaTypes[0]));
  expectVorbisType(*track->m_mediaTypes[1]);
}

TEST(AudioTrack, OggVorbisHeaderShorterThanItsLength) {
  // The third header declares 5 bytes but has 2: it is not queued, so its
  // place stays zero; the lengths are still declared.
  const Bytes priv = Bytes{1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 5, 0, 0, 0, 'x', 'y'};
  scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS/OGG", priv);
  ASSERT_EQ(2u, track->m_mediaTypes.size());
  // The declared lengths decide the block size, 24 + 1 + 1 + 5 = 31 bytes. The x and y do not
  // appear in it, not even as part of the third header.
  unsigned long sizes[3] = {1, 1, 5};
  EXPECT_EQ(vorbis2Format(sizes, Bytes{'a', 'b', 0, 0, 0, 0, 0}),
            formatOf(*track->m_mediaTypes[0]));

}

TEST(AudioTrack, OggVorbisWithoutThreeLengthsOffersVorbisOnly) {
  // In the first row the second length breaks off after two of its four bytes. In the others the
  // third length is 0x7FFFFFFF, which leaves no room in a signed 32-bit sum for the rest of the
  // block, and 0xFFFFFFFF, which would read as -1 if taken as signed. Neither may lead to an
  // allocation.
  const Bytes cases[] = {
      Bytes{1, 0, 0, 0, 'a', 1, 0},                               // two lengths
      Bytes{1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 0xFF, 0xFF, 0xFF, 0x7F},  // 2 GiB declared
      Bytes{1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 0xFF, 0xFF, 0xFF, 0xFF},  // 4 GiB declared
  };
  for (const Bytes& priv : cases) {
    scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS/OGG", priv);
    ASSERT_EQ(1u, track->m_mediaTypes.size());
    expectVorbisType(*track->m_mediaTypes[0]);
  }
}

TEST(AudioTrack, OggVorbisHeaderAbove64KiB) {
  // A comment header of 70,000 bytes keeps its length whole.
  Bytes priv = {1, 0, 0, 0, 'a'};
  const Bytes big(70000, 'c');
  // These bytes are 0x00011170 with the low byte first, which is 70000. Cut to 16 bits the length
  // would be 0x1170, only 4464.
  priv.insert(priv.end(), {0x70, 0x11, 0x01, 0x00});
  priv.insert(priv.end(), big.begin(), big.end());
  priv.insert(priv.end(), {1, 0, 0, 0, 'z'});
  scoped_refptr<CAudioTrack> track = makeTrack("A_VORBIS/OGG", priv);
  ASSERT_EQ(2u, track->m_mediaTypes.size());
  unsigned long sizes[3] = {1, 70000, 1};
  Bytes headers = {'a'};
  headers.insert(headers.end(), big.begin(), big.end());
  headers.push_back('z');
  EXPECT_EQ(vorbis2Format(sizes, headers), formatOf(*track->m_mediaTypes[0]));
}

// ---- Pre-reading ----

std::shared_ptr<scripted::Script> batchScript(
    std::initializer_list<scripted::Batch> batches) {
  // Each batch answers one read, in the order given, and reading past the last one is the end of
  // the data.
  auto script = std::make_shared<scripted::Script>();
  script->useBatches = true;
  script->batches.assign(batches.begin(), batches.end());
  return script;
}

// A batch holds a single packet, so in these tests the number of queued packets equals the number
// of successful reads that delivered one.
scripted::Batch batchAt(REFERENCE_TIME start, REFERENCE_TIME length) {
  scripted::Batch b;
  b.packets.push_back({1, start, start + length, 4});
  return b;
}

TEST(Preread, HalfSecondBatchesAgainstOneSecondTarget) {
  auto script = batchScript({batchAt(0, kSecond / 2), batchAt(kSecond / 2, kSecond / 2),
                             batchAt(kSecond, kSecond / 2),
                             batchAt(3 * kSecond / 2, kSecond / 2),
                             batchAt(2 * kSecond, kSecond / 2)});
  scripted::CScriptedContainer container(nullptr, script);
  container.m_prereadTarget = kSecond;
  // Reading goes on until a packet starts later than the point plus the target. The packet at
  // exactly 1 s does not end it, but the one at 1.5 s does. That makes four reads, and the fifth
  // batch stays in the script.
  EXPECT_TRUE(container.preread(0));
  ASSERT_EQ(4u, container.m_prereadQueue.size());
  REFERENCE_TIME expected = 0;
  for (const auto& p : container.m_prereadQueue) {
    EXPECT_EQ(expected, p->m_start);
    expected += kSecond / 2;
  }
  // The amount runs from the point to the start of the last packet, 1.5 s, and not to its stop at
  // 2 s.
  EXPECT_EQ(3 * kSecond / 2, container.m_prereadAmount.load());
  EXPECT_EQ(4, script->reads.load());
}

// One run of preread() from a point of one second. result is what the call returns and queued how
// many packets it leaves in the queue.
struct PrereadCase {
  const char* name;
  REFERENCE_TIME target;
  std::vector<scripted::Batch> batches;
  bool result;
  size_t queued;
};

class PrereadRules : public ::testing::TestWithParam<PrereadCase> {};

TEST_P(PrereadRules, Table) {
  const PrereadCase& c = GetParam();
  auto script = std::make_shared<scripted::Script>();
  script->useBatches = true;
  script->batches.assign(c.batches.begin(), c.batches.end());
  scripted::CScriptedContainer container(nullptr, script);
  container.m_prereadTarget = c.target;
  EXPECT_EQ(c.result, container.preread(kSecond)) << c.name;
  EXPECT_EQ(c.queued, container.m_prereadQueue.size()) << c.name;
}

// Makes the read itself fail, which is different from running out of batches: preread() returns
// false for the first and true for the second.
scripted::Batch failing() {
  scripted::Batch b;
  b.fail = true;
  return b;
}

// With a target of zero the limit is the point itself, 1 s. The packet at 1 s is not later, the
// one a unit after it is, so two are queued and the third is never read. A packet without a time
// is queued but cannot be compared, so reading continues past it.
INSTANTIATE_TEST_SUITE_P(
    Rules, PrereadRules,
    ::testing::Values(
        PrereadCase{"end of data keeps what was queued", kSecond,
                    {batchAt(kSecond, 1)}, true, 1},
        PrereadCase{"read failure keeps what was queued", kSecond,
                    {batchAt(kSecond, 1), failing()}, false, 1},
        PrereadCase{"negative target reads nothing", -1, {batchAt(0, 1)}, true, 0},
        PrereadCase{"zero target reads until a packet starts after the point", 0,
                    {batchAt(kSecond, 1), batchAt(kSecond + 1, 1),
                     batchAt(kSecond + 2, 1)},
                    true, 2},
        PrereadCase{"a packet without a time does not end it", 0,
                    {batchAt(kNoTime, 0), batchAt(2 * kSecond, 1)}, true, 2}),
    [](const ::testing::TestParamInfo<PrereadCase>& info) {
      // Test names in GoogleTest may not contain spaces or punctuation, so the readable row names
      // are converted, for example to end_of_data_keeps_what_was_queued. Two rows must not become
      // equal this way.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Preread, ReadPacketsHandsOverTheQueueWithoutReading) {
  auto script = batchScript({batchAt(0, 1), batchAt(5, 1)});
  scripted::CScriptedContainer container(nullptr, script);
  // The queued packet starts at 100 and the scripted ones at 0 and 5, so the start time tells
  // where the returned packet came from.
  container.m_prereadQueue.push_back(
      MediaPacketPtr(new CMediaPacket(1, nullptr, 1, 100, 101, true, false)));
  MediaPacketList packets;
  EXPECT_TRUE(container.readPackets(packets));
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(100, packets.front()->m_start);
  EXPECT_TRUE(container.m_prereadQueue.empty());
  // While the queue has packets, readPackets() moves them to the caller and leaves the source
  // alone. A read here would change the order or deliver data early.
  EXPECT_EQ(0, script->reads.load());
}

TEST(Preread, SeekEmptiesTheQueue) {
  // Packets pre-read for an overtaken seek never reach the next segment.
  auto script = batchScript({batchAt(0, 1)});
  scripted::CScriptedContainer container(nullptr, script);
  container.m_prereadQueue.push_back(
      MediaPacketPtr(new CMediaPacket(1, nullptr, 1, 100, 101, true, false)));
  container.m_prereadAmount = 77;
  // The qualified name calls the base class version directly, without virtual dispatch, so the
  // test covers the queue handling there and nothing a derived class adds.
  EXPECT_TRUE(container.CMediaContainer::seek(5 * kSecond));
  EXPECT_TRUE(container.m_prereadQueue.empty());
  EXPECT_EQ(0, container.m_prereadAmount.load());
}

// ---- Seeking ----

class TestSeeking : public CMediaSeeking {
 public:
  // The object lives on the stack, so the reference counts are fixed and Release() never deletes
  // anything.
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Records the position of each seek. The failure it returns must not reach the caller: the table
  // below expects S_OK from SetPositions() in the rows where this hook runs.
  HRESULT onPositionsChanged(LONGLONG current) override {
    calls.push_back(current);
    return E_FAIL;  // ignored
  }
  std::vector<LONGLONG> calls;
};

TEST(MediaSeeking, CheckCapabilities) {
  // The supported mask is 0x37. A request equal to it gives S_OK, one that shares only some bits
  // gives S_FALSE, even when all its bits are supported as with 0x01, and one that shares none
  // gives E_FAIL. Zero asks for nothing and gives S_OK.
  struct Case {
    DWORD requested;
    HRESULT expected;
  } cases[] = {{0x37, S_OK}, {0x01, S_FALSE}, {0x3F, S_FALSE}, {0x40, E_FAIL},
               {0, S_OK}, {0x08, E_FAIL}, {0x36, S_FALSE}};
  TestSeeking seeking;
  for (const Case& c : cases) {
    DWORD value = c.requested;
    EXPECT_EQ(c.expected, seeking.CheckCapabilities(&value)) << c.requested;
    // The request is only read; the supported part of it is not written back.
    EXPECT_EQ(c.requested, value);
  }
  EXPECT_EQ(E_POINTER, seeking.CheckCapabilities(nullptr));
  DWORD caps = 0;
  EXPECT_EQ(S_OK, seeking.GetCapabilities(&caps));
  EXPECT_EQ(0x37u, caps);
}

// Media time is the one format accepted here; the byte and frame formats are turned down, by an
// error when set and by S_FALSE when only asked about.
TEST(MediaSeeking, TimeFormats) {
  TestSeeking seeking;
  EXPECT_EQ(E_INVALIDARG, seeking.SetTimeFormat(nullptr));
  EXPECT_EQ(E_INVALIDARG, seeking.SetTimeFormat(&TIME_FORMAT_BYTE));
  EXPECT_EQ(S_OK, seeking.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  EXPECT_EQ(E_POINTER, seeking.IsFormatSupported(nullptr));
  EXPECT_EQ(S_FALSE, seeking.IsFormatSupported(&TIME_FORMAT_FRAME));
  EXPECT_EQ(S_OK, seeking.IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  GUID format = GUID_NULL;
  EXPECT_EQ(S_OK, seeking.GetTimeFormat(&format));
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
  LONGLONG value = 0;
  EXPECT_EQ(E_NOTIMPL, seeking.GetCurrentPosition(&value));
  EXPECT_EQ(E_NOTIMPL, seeking.ConvertTimeFormat(&value, nullptr, 0, nullptr));
  EXPECT_EQ(E_INVALIDARG, seeking.SetRate(0));
  EXPECT_EQ(S_OK, seeking.SetRate(2.0));
  double rate = 0;
  EXPECT_EQ(S_OK, seeking.GetRate(&rate));
  EXPECT_EQ(2.0, rate);
  // One null output is enough for the error, even though the other pointer is valid.
  EXPECT_EQ(E_POINTER, seeking.GetAvailable(&value, nullptr));
}

// The arguments of one SetPositions() call and the state expected after it. newCurrent and newStop
// are absolute times, while current and stop are read according to their flags. hook tells whether
// onPositionsChanged() has to run.
struct PositionsCase {
  const char* name;
  LONGLONG current;
  DWORD currentFlags;
  LONGLONG stop;
  DWORD stopFlags;
  HRESULT result;
  LONGLONG newCurrent;
  LONGLONG newStop;
  bool hook;
};

class SetPositionsFlags : public ::testing::TestWithParam<PositionsCase> {};

TEST_P(SetPositionsFlags, Table) {
  const PositionsCase& c = GetParam();
  TestSeeking seeking;
  // Every row starts from current 3 s and stop 10 s; the expected values of the table are worked
  // out from these.
  seeking.m_current = 3 * kSecond;
  seeking.m_segmentStart = 3 * kSecond;
  seeking.m_stop = 10 * kSecond;
  LONGLONG current = c.current, stop = c.stop;
  EXPECT_EQ(c.result, seeking.SetPositions(&current, c.currentFlags, &stop,
                                           c.stopFlags));
  EXPECT_EQ(c.newCurrent, seeking.m_current.load());
  EXPECT_EQ(c.newStop, seeking.m_stop.load());
  EXPECT_EQ(c.hook ? 1u : 0u, seeking.calls.size());
  // Only a real change notifies and moves the segment start, and the hook is given the new current
  // position even if just the stop has changed.
  if (c.hook) {
    EXPECT_EQ(c.newCurrent, seeking.calls[0]);
    EXPECT_EQ(c.newCurrent, seeking.m_segmentStart.load());
  }
  // No time is written back.
  EXPECT_EQ(c.current, current);
  EXPECT_EQ(c.stop, stop);
}

const DWORD kAbs = AM_SEEKING_AbsolutePositioning;
const DWORD kRel = AM_SEEKING_RelativePositioning;
const DWORD kInc = AM_SEEKING_IncrementalPositioning;

// Relative and incremental flags add to a base. For current that is the old current: 3 + 1 = 4 s,
// or 3 - 1 = 2 s. A relative stop counts from the old stop, 10 + 1 = 11 s. An incremental stop
// counts from the old current, 3 + 1 = 4 s, although the same call moves current to 1 s, so the
// stop has to be worked out before current is overwritten.
INSTANTIATE_TEST_SUITE_P(
    Flags, SetPositionsFlags,
    ::testing::Values(
        PositionsCase{"nothing", 5, 0, 5, 0, S_OK, 3 * kSecond, 10 * kSecond, false},
        PositionsCase{"unchanged current", 3 * kSecond, kAbs, 0, 0, S_OK,
                      3 * kSecond, 10 * kSecond, false},
        PositionsCase{"absolute", kSecond, kAbs, 0, 0, S_OK, kSecond,
                      10 * kSecond, true},
        PositionsCase{"relative current", kSecond, kRel, 0, 0, S_OK, 4 * kSecond,
                      10 * kSecond, true},
        PositionsCase{"incremental current", -kSecond, kInc, 0, 0, S_OK,
                      2 * kSecond, 10 * kSecond, true},
        PositionsCase{"stop relative to the old stop", 0, 0, kSecond, kRel, S_OK,
                      3 * kSecond, 11 * kSecond, true},
        PositionsCase{"stop incremental from the old current", kSecond, kAbs,
                      kSecond, kInc, S_OK, kSecond, 4 * kSecond, true},
        PositionsCase{"stop alone also seeks", 0, 0, 5 * kSecond, kAbs, S_OK,
                      3 * kSecond, 5 * kSecond, true},
        PositionsCase{"other flag bits are ignored", kSecond,
                      kAbs | AM_SEEKING_ReturnTime | AM_SEEKING_SeekToKeyFrame, 0,
                      AM_SEEKING_NoFlush, S_OK, kSecond, 10 * kSecond, true}),
    [](const ::testing::TestParamInfo<PositionsCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(MediaSeeking, NullPositionsWithPositioningBits) {
  TestSeeking seeking;
  LONGLONG stop = 0;
  // A null time is an error only if its own flags ask for positioning. Other bits, such as
  // NoFlush, do not need the pointer, so the last call succeeds and seeks nowhere.
  EXPECT_EQ(E_POINTER, seeking.SetPositions(nullptr, kAbs, &stop, 0));
  EXPECT_EQ(E_POINTER, seeking.SetPositions(&stop, 0, nullptr, kRel));
  EXPECT_EQ(S_OK, seeking.SetPositions(nullptr, 0, nullptr, AM_SEEKING_NoFlush));
  EXPECT_TRUE(seeking.calls.empty());
}

TEST(DelegatingMediaSeeking, ForwardsToTheDelegate) {
  TestSeeking target;
  target.m_duration = 42;
  // The subclass fills in just the COM methods; the seeking calls under test are those of
  // CDelegatingMediaSeeking itself.
  class Forwarder : public CDelegatingMediaSeeking {
   public:
    using CDelegatingMediaSeeking::CDelegatingMediaSeeking;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
  } forwarder(&target);
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, forwarder.GetDuration(&duration));
  EXPECT_EQ(42, duration);
  LONGLONG current = kSecond;
  // The null stop is passed on together with its zero flags, so the target accepts it by its own
  // rules and makes the one recorded seek.
  EXPECT_EQ(S_OK, forwarder.SetPositions(&current, kAbs, nullptr, 0));
  ASSERT_EQ(1u, target.calls.size());
  DWORD caps = 0x40;
  EXPECT_EQ(E_FAIL, forwarder.CheckCapabilities(&caps));
}

// ---- Buffering ----

class CountingNotify : public IBufferingNotify {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnBufferingStarted() override {
    ++started;
    return S_OK;
  }
  STDMETHODIMP OnBufferingFinished() override {
    ++finished;
    return S_OK;
  }
  int started = 0;
  int finished = 0;
};

// Replaces the source of the pre-read amount with a plain field, so a test can set it without a
// container or a reading thread.
class TestBuffering : public CBufferingControl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  REFERENCE_TIME getPrereadAmount() override { return preread; }
  REFERENCE_TIME preread = 0;
};

TEST(BufferingControl, Durations) {
  TestBuffering b;
  EXPECT_EQ(1, b.GetBufferDuration());
  EXPECT_EQ(kSecond, b.GetPrereadDuration());
  // The smallest buffer duration accepted is 4 s, 40000000 units. One unit less is refused and
  // leaves both the duration and the resume threshold as they were.
  EXPECT_EQ(E_INVALIDARG, b.SetBufferDuration(39999999));
  EXPECT_EQ(1, b.GetBufferDuration());
  EXPECT_EQ(0, b.m_resumeThreshold.load());
  EXPECT_EQ(S_OK, b.SetBufferDuration(40000000));
  EXPECT_EQ(40000000, b.GetBufferDuration());
  // The threshold is set along with the duration and is 1 s for a buffer of 4 s. Until the first
  // successful call it is 0.
  EXPECT_EQ(kSecond, b.m_resumeThreshold.load());
  EXPECT_EQ(S_OK, b.SetPrereadDuration(0));
  EXPECT_EQ(0, b.GetPrereadDuration());
  // Zero is a valid pre-read duration but a negative one is not, and the refused call keeps the
  // old value.
  EXPECT_EQ(E_INVALIDARG, b.SetPrereadDuration(-1));
  EXPECT_EQ(0, b.GetPrereadDuration());
}

// The state before one GetBufferingProgress() call. Without a sink, or at end of stream, the
// result is 100 whatever the times say.
struct ProgressCase {
  bool sink;
  bool endOfStream;
  REFERENCE_TIME duration;
  REFERENCE_TIME buffered;
  REFERENCE_TIME played;
  int expected;
};

class BufferingProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BufferingProgress, Table) {
  const ProgressCase& c = GetParam();
  TestBuffering b;
  CountingNotify sink;
  if (c.sink) b.m_notify = &sink;
  b.m_endOfStream = c.endOfStream;
  b.m_bufferDuration = c.duration;
  b.m_bufferedUntil = c.buffered;
  b.m_playedUntil = c.played;
  EXPECT_EQ(c.expected, b.GetBufferingProgress());
}

const REFERENCE_TIME kMaxTime = std::numeric_limits<REFERENCE_TIME>::max();

// Progress is the lead of buffered over played as a percentage of the duration: (2 - 1) / 5 s
// gives 20. It is capped at 100 but may be negative. Half of the largest time gives 49, as the
// fraction is cut off. The last row comes to about -1.8 * 10^13 percent, far below what an int
// holds, and is clamped to its minimum.
INSTANTIATE_TEST_SUITE_P(
    Progress, BufferingProgress,
    ::testing::Values(
        ProgressCase{false, false, 5 * kSecond, 0, kSecond, 100},
        ProgressCase{true, true, 5 * kSecond, 0, kSecond, 100},
        ProgressCase{true, false, 5 * kSecond, 2 * kSecond, kSecond, 20},
        ProgressCase{true, false, 5 * kSecond, kSecond, 2 * kSecond, -20},
        ProgressCase{true, false, 5 * kSecond, 9 * kSecond, kSecond, 100},
        // The default one-unit duration: any lead is complete.
        ProgressCase{true, false, 1, 2, 1, 100},
        // Products that would overflow 64 bits.
        ProgressCase{true, false, kMaxTime, kMaxTime / 2, 0, 49},
        ProgressCase{true, false, 5 * kSecond, 0, kMaxTime,
                     std::numeric_limits<int>::min()}));

TEST(BufferingControl, CheckBufferingEpisodes) {
  TestBuffering b;
  CountingNotify sink;
  b.checkBuffering();  // without a sink: nothing
  EXPECT_FALSE(b.m_buffering.load());

  b.m_notify = &sink;
  // Threshold 0 before SetBufferDuration: only playback past the data starts
  // an episode.
  b.m_bufferedUntil = 2 * kSecond;
  // The lead is now 1 s, which is not below the threshold of 0. Moving playback to 3 s makes it -1
  // s and starts the episode.
  b.m_playedUntil = kSecond;
  b.checkBuffering();
  EXPECT_EQ(0, sink.started);
  b.m_playedUntil = 3 * kSecond;
  b.checkBuffering();
  EXPECT_EQ(1, sink.started);
  EXPECT_TRUE(b.m_buffering.load());
  // A second check during the same episode must not notify the sink again.
  b.checkBuffering();
  EXPECT_EQ(1, sink.started);

  // A routed packet that leads by more than the buffer duration ends it.
  b.onPacketRouted(3 * kSecond + 1);  // a lead of 1 unit is not more than 1
  EXPECT_EQ(0, sink.finished);
  // The buffer duration is still the default of one unit, so a lead of two units is the first that
  // exceeds it.
  b.onPacketRouted(3 * kSecond + 2);
  EXPECT_EQ(1, sink.finished);
  EXPECT_FALSE(b.m_buffering.load());

  // Pre-read data counts as buffered until playback passes it.
  ASSERT_EQ(S_OK, b.SetBufferDuration(40000000));
  b.m_bufferedUntil = 0;
  b.m_playedUntil = 0;
  // With the threshold now at 1 s and nothing routed, the pre-read data alone makes up the lead: 2
  // s is enough, while 0.5 s starts the second episode.
  b.preread = 2 * kSecond;
  b.checkBuffering();
  EXPECT_EQ(1, sink.started);
  b.preread = kSecond / 2;
  b.checkBuffering();
  EXPECT_EQ(2, sink.started);

  // At end of stream the state is set without a call.
  b.onEndOfStream();
  EXPECT_EQ(2, sink.finished);
  b.checkBuffering();
  EXPECT_EQ(2, sink.started);
  EXPECT_TRUE(b.m_buffering.load());

  // The reset ends the episode that was entered silently, so the sink sees a third finish after
  // only two starts. It also clears the end of stream and the buffered time, ready for the next
  // segment.
  b.resetBuffering();
  EXPECT_EQ(3, sink.finished);
  EXPECT_FALSE(b.m_endOfStream.load());
  EXPECT_FALSE(b.m_buffering.load());
  EXPECT_EQ(0, b.m_bufferedUntil.load());
}

// The finish is sent even when no episode is running, so a sink must cope with one that has no
// matching start.
TEST(BufferingControl, ResetWithASinkAlwaysFinishes) {
  TestBuffering b;
  CountingNotify sink;
  b.SetBufferingNotify(&sink);
  b.resetBuffering();
  EXPECT_EQ(1, sink.finished);
  EXPECT_EQ(0, sink.started);
}

// ---- Pacing ----

std::atomic<int> g_sleeps[5];

// The hook is a plain function without a context argument, hence the global counters. Each slot
// counts the sleeps of that many milliseconds, and the check keeps longer ones from writing past
// the array.
void countSleep(DWORD ms) {
  if (ms < 5) g_sleeps[ms]++;
}

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : g_sleeps) s = 0;
    // The previous hook is kept and put back in TearDown(), so that later tests do not go on
    // counting into these slots.
    m_previous = platform::SetPacingSleepHook(countSleep);
  }
  void TearDown() override { platform::SetPacingSleepHook(m_previous); }
  int sleeps(DWORD ms) { return g_sleeps[ms].load(); }
  platform::PacingSleepHook m_previous;
};

// The pacing an output pin does, on a bare cooperator.
class TestPin : public CCooperator {
 public:
  explicit TestPin(CCoordinator* c) : CCooperator(c) {}
  // Returns true only if it really slept. A delay of 0 gives false, which lets deliver() yield
  // instead.
  bool throttle(REFERENCE_TIME lag) override {
    const DWORD ms = pacingDelay(m_time.load(), lag);
    if (!ms) return false;
    platform::PacingSleep(ms);
    return true;
  }
  // What the pin's delivery does with a sample's stop time.
  void deliver(REFERENCE_TIME stop) {
    // A sample that was not slowed down still gives up its time slice once, so the zero slot
    // counts the deliveries that were not paced.
    if (!reportTime(stop)) platform::PacingSleep(0);
  }
};

// The rows fit one millisecond for each full 0x400000 units of lead, about 0.42 s, with a limit of
// 4. One second is 10000000 / 4194304 = 2.38 and gives 2; one unit below 0x800000 still gives 1.
TEST(PacingDelay, Table) {
  // The subtraction wraps when the laggard has no time yet. 0 - kMin becomes kMin, which is
  // negative and gives no delay, while -1 - kMin is the largest positive value and gives the full
  // 4 ms.
  struct Case {
    REFERENCE_TIME time, lag;
    DWORD ms;
  } cases[] = {
      {0x3FFFFF, 0, 0},         {0x400000, 0, 1},      {0x7FFFFF, 0, 1},
      {8388608, 0, 2},          {16777216, 0, 4},      {kSecond * 100, 0, 4},
      {0, kMin, 0},             // wraps to a negative difference
      {kSecond, kMin, 0},       {-1, kMin, 4},         // pre-roll
      {kMin, 0, 0},             {5 * kSecond, 5 * kSecond, 0},
      {kSecond / 2, 0, 1},      {kSecond, 0, 2},       {2 * kSecond, 0, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ms, pacingDelay(c.time, c.lag)) << c.time << " " << c.lag;
}

TEST_F(PacingTest, OnePinIsLeaderAndLaggard) {
  CCoordinator coordinator;
  TestPin pin(&coordinator);
  EXPECT_EQ(1, pin.m_id);
  pin.resetTime();  // a new segment comes before the first sample
  pin.deliver(0x100000);  // takes the lead over 0 by little: no sleep, false
  EXPECT_EQ(1, sleeps(0));
  // A single pin is measured against its own previous report, so the delay depends on the step
  // from the last sample: 0x400000 units give 1 ms, twice that 2 ms and four times that 4 ms.
  pin.deliver(0x100000 + 0x400000);
  EXPECT_EQ(1, sleeps(1));
  pin.deliver(0x100000 + 0x400000 + 8388608);
  EXPECT_EQ(1, sleeps(2));
  pin.deliver(0x100000 + 0x400000 + 8388608 + 16777216);
  EXPECT_EQ(1, sleeps(4));
  // A step of 10 units rounds down to no delay, so this delivery yields and is the second one in
  // the zero slot.
  pin.deliver(0x100000 + 0x400000 + 8388608 + 16777216 + 10);
  EXPECT_EQ(2, sleeps(0));
}

TEST_F(PacingTest, TwoPinsApart) {
  struct Case {
    REFERENCE_TIME apart;
    DWORD ms;
  } cases[] = {{kSecond / 2, 1}, {kSecond, 2}, {2 * kSecond, 4}, {5 * kSecond, 4}};
  for (const Case& c : cases) {
    // SetUp() runs once per test and not per row, so the counters are cleared here. The
    // coordinator and pins are new for each row as well.
    for (auto& s : g_sleeps) s = 0;
    CCoordinator coordinator;
    TestPin a(&coordinator), b(&coordinator);
    a.resetTime();
    b.resetTime();
    a.deliver(kSecond);  // over a laggard without a time: yields
    b.deliver(kSecond);  // equal to the leader: yields
    EXPECT_EQ(2, sleeps(0)) << c.apart;
    // The leader is slowed by its distance from the laggard, so 2 s and 5 s both reach the limit
    // of 4 ms.
    a.deliver(kSecond + c.apart);  // b is the laggard at 1 s
    EXPECT_EQ(1, sleeps(c.ms)) << c.apart;
    EXPECT_EQ(a.m_id, coordinator.m_leaderId.load());
    EXPECT_EQ(b.m_id, coordinator.m_laggardId.load());
  }
}

TEST_F(PacingTest, AfterANewSegment) {
  CCoordinator coordinator;
  TestPin a(&coordinator), b(&coordinator);
  a.deliver(10 * kSecond);
  b.deliver(9 * kSecond);
  // Both pins lose their times but the coordinator remembers who led. After the second reset b is
  // the laggard, with the no-time value.
  a.resetTime();
  b.resetTime();
  EXPECT_EQ(b.m_id, coordinator.m_laggardId.load());
  EXPECT_EQ(kMin, coordinator.m_laggardTime.load());
  // The leader keeps its time: a backwards seek lowers it at its first
  // report, and the other pin does not take the lead with an earlier time.
  EXPECT_EQ(10 * kSecond, coordinator.m_leaderTime.load());
  // Because a is still the leader, its report replaces the 10 s even though it is earlier. Without
  // that, times after a backwards seek would stay below the old lead and no pin would be paced.
  a.deliver(kSecond);
  EXPECT_EQ(kSecond, coordinator.m_leaderTime.load());
  EXPECT_EQ(a.m_id, coordinator.m_leaderId.load());
  b.deliver(kSecond / 2);
  EXPECT_EQ(a.m_id, coordinator.m_leaderId.load());
  // Four deliveries give three yields, so for just one of them reportTime() returned true.
  EXPECT_EQ(3, sleeps(0));
}

TEST_F(PacingTest, WrapAroundAfterANewSegment) {
  {
    // A stop of 0 or more over a laggard without a time: no sleep.
    CCoordinator coordinator;
    // A negative leader time lets even a pre-roll stop take the lead, which is needed to reach the
    // delay calculation in both halves of this test.
    coordinator.m_leaderTime = -5 * kSecond;
    TestPin pin(&coordinator);
    pin.resetTime();
    pin.deliver(kSecond / 10);
    EXPECT_EQ(0, sleeps(1) + sleeps(2) + sleeps(3) + sleeps(4));
  }
  {
    // A negative (pre-roll) stop: a huge difference and the longest sleep.
    CCoordinator coordinator;
    coordinator.m_leaderTime = -5 * kSecond;
    TestPin pin(&coordinator);
    pin.resetTime();
    // -1 s minus kMin still fits in 64 bits as a huge positive number, so nothing wraps and the
    // limit of 4 ms applies.
    pin.deliver(-kSecond);
    EXPECT_EQ(1, sleeps(4));
  }
}

TEST(Coordinator, ResetForgetsLeaderButKeepsIds) {
  CCoordinator coordinator;
  TestPin a(&coordinator);
  a.reportTime(7 * kSecond);
  coordinator.resetPacing();
  EXPECT_EQ(0, coordinator.m_leaderTime.load());
  EXPECT_EQ(0, coordinator.m_leaderId.load());
  TestPin b(&coordinator);
  // The counter for ids survives the reset. Starting it again would give b the id 1, which a still
  // has, and the leader could no longer be told apart.
  EXPECT_EQ(2, b.m_id);
}

// ---- Output pin type checks ----

// A peer's proposed type against the pin's offered one. AM_MEDIA_TYPE
// comes from outside: its format length and block are not trusted.
struct PeerTypeCase {
  const char* name;
  // Edits the peer's type before the check. A plain function pointer is enough because the lambdas
  // in the table capture nothing.
  void (*change)(AM_MEDIA_TYPE& type);
  HRESULT expected;
};

class PeerTypeCheck : public ::testing::TestWithParam<PeerTypeCase> {};

TEST_P(PeerTypeCheck, Table) {
  const PeerTypeCase& c = GetParam();
  auto script = std::make_shared<scripted::Script>();
  scripted::CScriptedSplitter* splitter = new scripted::CScriptedSplitter(script);
  // The splitter is held by this reference until the matching release after the inner scope. The
  // scope destroys the pin first, since it was built on the splitter and must not outlive it.
  splitter->NonDelegatingAddRef();
  {
    scoped_refptr<CAudioTrack> track(new CAudioTrack(1));
    track->m_formatTag = 0x00FF;
    track->m_channels = 2;
    track->createMediaTypes();
    CBaseSplitterOutputPin pin(track->m_mediaTypes, L"pin", splitter, nullptr, 1);
    // The deep copy gives the peer a block separate from the track's, so changing a byte there
    // does not alter the offered type too. Setting the peer's pointer to null leaves the copy's
    // own pointer intact, and the block is still freed.
    CMediaType copy(*track->m_mediaTypes[0]);
    AM_MEDIA_TYPE peer = copy;  // shares copy's block; copy frees it
    c.change(peer);
    EXPECT_EQ(c.expected, pin.CheckMediaType(static_cast<CMediaType*>(&peer)))
        << c.name;
  }
  splitter->NonDelegatingRelease();
}

// Byte 2 is the low byte of the channel count, changed from 2 to 3. The shorter block claims 17
// bytes instead of 18. The row without a block keeps its length of 18, so the null pointer has to
// be noticed before any bytes are compared.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerTypeCheck,
    ::testing::Values(
        PeerTypeCase{"equal", [](AM_MEDIA_TYPE&) {}, S_OK},
        PeerTypeCase{"one format byte",
                     [](AM_MEDIA_TYPE& t) { t.pbFormat[2] ^= 1; }, E_INVALIDARG},
        PeerTypeCase{"shorter block",
                     [](AM_MEDIA_TYPE& t) { t.cbFormat -= 1; }, E_INVALIDARG},
        PeerTypeCase{"length without a block",
                     [](AM_MEDIA_TYPE& t) { t.pbFormat = nullptr; }, E_INVALIDARG},
        PeerTypeCase{"other subtype",
                     [](AM_MEDIA_TYPE& t) { t.subtype = MEDIASUBTYPE_PCM; },
                     E_INVALIDARG}));

}  // namespace
