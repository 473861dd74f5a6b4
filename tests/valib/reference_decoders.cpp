// liba52 and libdca as reference decoders.
#include "tests/valib/reference_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

extern "C" {
#include <a52dec/a52.h>
}
namespace dcaref {
extern "C" {
#include <dca.h>
}
}  // namespace dcaref

namespace valibtest {

namespace {

// WAVE ranks of the positions: L, R, C, LFE, surround left (or single), SR.
enum { kL, kR, kC, kLfe, kSl, kSr };

// Scales full range ±1.0 to 16 bits, rounding to nearest. The clamp comes before the narrowing:
// 1.0 gives 32768, which would wrap to a negative sample, and becomes 32767.
int16_t toSample(float value) {
  long v = lrintf(value * 32768.0f);
  return static_cast<int16_t>(std::min(32767L, std::max(-32768L, v)));
}

// Appends one block of planar samples in `order` (positions of the
// decoder's channels) as interleaved WAVE-order samples.
void appendBlock(const float* planar, const std::vector<int>& order, ReferencePcm* pcm) {
  // Holds the decoder's channel indices sorted by WAVE rank. For the order {kLfe, kL, kR} the
  // ranks are 3, 0, 1, so it becomes {1, 2, 0} and the LFE plane is written last.
  std::vector<int> wave(order.size());
  std::iota(wave.begin(), wave.end(), 0);
  std::sort(wave.begin(), wave.end(), [&](int a, int b) { return order[a] < order[b]; });
  for (int i = 0; i < 256; ++i)
    for (int channel : wave) pcm->samples.push_back(toSample(planar[channel * 256 + i]));
}

// liba52 puts the LFE plane before all others, so it leads the list. The table is indexed by the
// library's channel mode: mode 7 with LFE gives LFE, L, C, R, SL, SR.
std::vector<int> a52Order(int flags) {
  static const std::vector<int> kModes[11] = {
      {kL, kR},          {kC},         {kL, kR},        {kL, kC, kR},   {kL, kR, kSl},
      {kL, kC, kR, kSl}, {kL, kR, kSl, kSr}, {kL, kC, kR, kSl, kSr}, {kC}, {kC}, {kL, kR}};
  std::vector<int> order;
  if (flags & A52_LFE) order.push_back(kLfe);
  const std::vector<int>& mode = kModes[std::min(flags & A52_CHANNEL_MASK, 10)];
  order.insert(order.end(), mode.begin(), mode.end());
  return order;
}

// libdca differs from liba52: the centre comes first and the LFE plane last. The min keeps the
// index inside the table.
std::vector<int> dcaOrder(int flags) {
  static const std::vector<int> kModes[10] = {
      {kC},         {kL, kR},         {kL, kR},          {kL, kR},
      {kL, kR},     {kC, kL, kR},     {kL, kR, kSl},     {kC, kL, kR, kSl},
      {kL, kR, kSl, kSr}, {kC, kL, kR, kSl, kSr}};
  std::vector<int> order = kModes[std::min(flags & DCA_CHANNEL_MASK, 9)];
  if (flags & DCA_LFE) order.push_back(kLfe);
  return order;
}

}  // namespace

// Scans for frames and appends their samples to *pcm. The layout recorded is that of the last
// frame accepted, and the result is true once *pcm has channels, which a default ReferencePcm
// lacks.
bool decodeWithLiba52(const std::vector<uint8_t>& stream, ReferencePcm* pcm) {
  a52_state_t* state = a52_init(0);
  if (!state) return false;
  std::vector<uint8_t> frame;
  size_t at = 0;
  // a52_syncinfo looks at 7 bytes, so fewer cannot start a frame.
  while (at + 7 <= stream.size()) {
    int flags = 0, rate = 0, bitrate = 0;
    const int length = a52_syncinfo(const_cast<uint8_t*>(&stream[at]), &flags, &rate, &bitrate);
    if (length == 0) {
      // No frame starts here, so the search moves on by one byte and finds the next sync after
      // stray data.
      ++at;
      continue;
    }
    if (at + static_cast<size_t>(length) > stream.size()) break;
    frame.assign(stream.begin() + static_cast<long>(at),
                 stream.begin() + static_cast<long>(at) + length);
    float level = 1;
    // The flags from the sync info ask for the stream's own layout; a52_frame writes back what it
    // will deliver, so the order is worked out after this call. A frame it rejects is still
    // stepped over by its length.
    if (a52_frame(state, frame.data(), &flags, &level, 0) == 0) {
      const std::vector<int> order = a52Order(flags);
      pcm->channels = static_cast<int>(order.size());
      pcm->sampleRate = rate;
      // An AC-3 frame has six blocks of 256 samples, 1536 per channel.
      for (int block = 0; block < 6 && a52_block(state) == 0; ++block)
        appendBlock(a52_samples(state), order, pcm);
    }
    at += static_cast<size_t>(length);
  }
  a52_free(state);
  return pcm->channels > 0;
}

bool decodeWithLibdca(const std::vector<uint8_t>& stream, ReferencePcm* pcm) {
  dcaref::dca_state_t* state = dcaref::dca_init(0);
  if (!state) return false;
  std::vector<uint8_t> frame;
  size_t at = 0;
  // The same scan as for AC-3, with the 14 bytes that dca_syncinfo examines.
  while (at + 14 <= stream.size()) {
    int flags = 0, rate = 0, bitrate = 0, frameLength = 0;
    const int length = dcaref::dca_syncinfo(state, const_cast<uint8_t*>(&stream[at]), &flags,
                                            &rate, &bitrate, &frameLength);
    if (length == 0) {
      ++at;
      continue;
    }
    if (at + static_cast<size_t>(length) > stream.size()) break;
    frame.assign(stream.begin() + static_cast<long>(at),
                 stream.begin() + static_cast<long>(at) + length);
    float level = 1;
    if (dcaref::dca_frame(state, frame.data(), &flags, &level, 0) == 0) {
      const std::vector<int> order = dcaOrder(flags);
      pcm->channels = static_cast<int>(order.size());
      pcm->sampleRate = rate;
      // The number of blocks varies between DTS frames, so it is asked for each one.
      const int blocks = dcaref::dca_blocks_num(state);
      for (int block = 0; block < blocks && dcaref::dca_block(state) == 0; ++block)
        appendBlock(dcaref::dca_samples(state), order, pcm);
    }
    at += static_cast<size_t>(length);
  }
  dcaref::dca_free(state);
  return pcm->channels > 0;
}

// A longer tail is not looked at, and an empty input gives 0, so a caller that cares about length
// must compare sizes too. The subtraction is done in int, so even 32767 against -32768 gives 65535
// without overflow.
int maxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace valibtest
