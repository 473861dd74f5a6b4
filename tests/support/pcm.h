// Decoded audio as integer samples of any width, for comparisons and
// analysis: read from WAVE files or raw bytes, written back as bytes, and
// the tone each channel carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/test_support.h"

namespace aktest {

// Interleaved PCM, every sample widened to 32 bits: 8-bit PCM as the
// signed value (byte - 128), wider samples as they are signed.
struct Pcm {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;           // the width it came in: 8, 16, 24 or 32
  DWORD channelMask = 0;  // the extensible header's mask; 0 for a plain one
  std::vector<int32_t> samples;

  int64_t frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
  int32_t at(int64_t frame, int channel) const {
    return samples[static_cast<size_t>(frame) * static_cast<size_t>(channels) +
                   static_cast<size_t>(channel)];
  }
  // Frames [first, first + count), clipped to what there is.
  Pcm slice(int64_t first, int64_t count) const;
};

// Little-endian PCM bytes of `bits` (8 unsigned, 16, 24, 32 signed) as
// samples; a partial last frame is dropped. False for another width.
bool pcmFromBytes(const BYTE* data, size_t size, int bits, int channels, int sampleRate, Pcm* pcm);
bool pcmFromBytes(const std::vector<BYTE>& bytes, int bits, int channels, int sampleRate, Pcm* pcm);
// The PCM of a WAVE file read by readWav.
bool pcmFromWav(const Wav& wav, Pcm* pcm);
bool readPcm(const std::string& wavPath, Pcm* pcm);
// The samples as little-endian bytes of their width (8-bit unsigned).
std::vector<BYTE> pcmBytes(const Pcm& pcm);
// The PCM at another width: samples shifted up or down by the difference
// (8-bit PCM to 16 bits is multiplied by 256).
Pcm atWidth(const Pcm& pcm, int bits);

// The frequency among `candidates` whose sine correlates best with
// channel `channel`: where a channel's own tone landed.
double dominantFrequency(const Pcm& pcm, int channel, const std::vector<double>& candidates);
// That of every channel, in order: compare with the tones the channels
// should carry, EXPECT_EQ(dominantFrequencies(pcm, tones), expectedOrder).
std::vector<double> dominantFrequencies(const Pcm& pcm, const std::vector<double>& candidates);

}  // namespace aktest
