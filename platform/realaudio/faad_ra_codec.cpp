// FAAD2 behind the RealAudio codec entry points.
#include "platform/realaudio/faad_ra_codec.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Decodes AAC frames to interleaved 16-bit samples with FAAD2, behind the RealAudio codec calls.
// init() checks the parameters, requires this marker as the first byte of the codec data and hands
// the bytes after it to FAAD2 as the stream's configuration. decode() then turns one frame at a
// time into samples, reordering the channels when there are more than two. The decoder handle
// lives from a successful init() until the next init() or the destructor.
const BYTE kConfigFollows = 2;

// Where a FAAD2 speaker goes in WAVE order; a side pair stands in for a back
// pair when there is none, as the 5.1 masks announce them.
int waveRank(unsigned char position, int index) {
  // The known ranks equal the speakers' bit numbers in a WAVE channel mask, so sorting by rank
  // gives WAVE order.
  switch (position) {
    case FRONT_CHANNEL_LEFT: return 0;
    case FRONT_CHANNEL_RIGHT: return 1;
    case FRONT_CHANNEL_CENTER: return 2;
    case LFE_CHANNEL: return 3;
    case BACK_CHANNEL_LEFT: return 4;
    case BACK_CHANNEL_RIGHT: return 5;
    case BACK_CHANNEL_CENTER: return 8;
    case SIDE_CHANNEL_LEFT: return 9;
    case SIDE_CHANNEL_RIGHT: return 10;
    // Unknown positions go last, in the order FAAD2 delivered them.
    default: return 100 + index;
  }
}

}  // namespace

FaadRaCodec::~FaadRaCodec() { freeDecoder(); }

LONG FaadRaCodec::init(const RAInitParams& params) {
  // The old decoder goes first, so after a failed init() decode() answers RA_E_UNEXPECTED instead
  // of using the previous stream's setup.
  freeDecoder();
  if (params.bitsPerSample != 16 || params.sampleRate == 0 ||
      params.sampleRate > kRAMaxSampleRate || params.channels == 0 ||
      params.channels > kRAMaxChannels)
    return RA_E_INVALIDARG;
  if (!params.codecData || params.codecDataLength < 3 || params.codecDataLength > kRAMaxCodecData ||
      params.codecData[0] != kConfigFollows)
    return RA_E_INVALIDARG;
  NeAACDecHandle decoder = NeAACDecOpen();
  if (!decoder) return RA_E_OUTOFMEMORY;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
  config->outputFormat = FAAD_FMT_16BIT;
  // Keeps multichannel audio from being mixed down to stereo, which the channel check in decode()
  // would refuse.
  config->downMatrix = 0;
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  std::vector<unsigned char> asc(params.codecData + 1, params.codecData + params.codecDataLength);
  // The two calls report in opposite ways: NeAACDecSetConfiguration returns 0 on failure,
  // NeAACDecInit2 returns 0 on success.
  if (!NeAACDecSetConfiguration(decoder, config) ||
      NeAACDecInit2(decoder, asc.data(), static_cast<unsigned long>(asc.size()), &sampleRate,
                    &channels) != 0) {
    // m_decoder is not set yet, so freeDecoder() would miss this handle.
    NeAACDecClose(decoder);
    return RA_E_FAIL;
  }
  m_decoder = decoder;
  m_channels = params.channels;
  return RA_OK;
}

LONG FaadRaCodec::setFlavor(WORD) { return RA_OK; }

LONG FaadRaCodec::decode(const BYTE* frame, ULONG frameLength, BYTE* out, ULONG* outLength) {
  // *outLength carries the buffer size in and the bytes written out; it stays 0 on each error.
  const ULONG capacity = *outLength;
  *outLength = 0;
  if (!m_decoder) return RA_E_UNEXPECTED;
  if (frameLength == 0) return RA_E_INVALIDARG;
  NeAACDecFrameInfo info = {};
  const int16_t* decoded = static_cast<const int16_t*>(
      NeAACDecDecode(static_cast<NeAACDecHandle>(m_decoder), &info, const_cast<BYTE*>(frame),
                     frameLength));
  if (info.error != 0) return RA_E_FAIL;
  if (info.samples == 0) return RA_OK;
  const int channels = info.channels;
  if (!decoded || channels == 0 || info.samples % static_cast<unsigned>(channels) != 0)
    return RA_E_FAIL;
  // info.samples counts all channels together: 2048 samples in stereo are 1024 frames, or 4096
  // bytes.
  const uint64_t frames = info.samples / static_cast<unsigned>(channels);
  // FAAD2 widens mono to two channels (for parametric stereo it cannot rule
  // out); a mono stream keeps the first.
  const bool firstOfTwo = m_channels == 1 && channels == 2;
  if (channels != m_channels && !firstOfTwo) return RA_E_FAIL;
  const uint64_t bytes = frames * m_channels * sizeof(int16_t);
  if (bytes > capacity) return RA_E_BUFFERTOOSMALL;
  int16_t* target = reinterpret_cast<int16_t*>(out);
  if (firstOfTwo) {
    for (uint64_t i = 0; i < frames; ++i) target[i] = decoded[2 * i];
  } else if (channels <= 2) {
    std::memcpy(target, decoded, static_cast<size_t>(bytes));
  } else {
    // Here `channels` equals m_channels, which init() limited to kRAMaxChannels, so the array is
    // large enough.
    int order[kRAMaxChannels];
    for (int c = 0; c < channels; ++c) order[c] = c;
    // order[c] is the decoded channel that goes to output place c: center, left, right have ranks
    // 2, 0, 1 and give order 1, 2, 0.
    std::stable_sort(order, order + channels, [&](int a, int b) {
      return waveRank(info.channel_position[a], a) < waveRank(info.channel_position[b], b);
    });
    for (uint64_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) target[i * channels + c] = decoded[i * channels + order[c]];
  }
  *outLength = static_cast<ULONG>(bytes);
  return RA_OK;
}

// Clearing the handle makes a repeated call do nothing.
void FaadRaCodec::freeDecoder() {
  if (m_decoder) NeAACDecClose(static_cast<NeAACDecHandle>(m_decoder));
  m_decoder = nullptr;
}
