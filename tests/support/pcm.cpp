// Decoded audio as integer samples.
#include "tests/support/pcm.h"

#include <algorithm>
#include <cmath>

namespace aktest {

// The copy brings along the rate, width, channel count and mask, and just the samples are
// replaced.
Pcm Pcm::slice(int64_t first, int64_t count) const {
  Pcm out = *this;
  out.samples.clear();
  const int64_t total = frames();
  first = std::max<int64_t>(0, std::min(first, total));
  // The count is limited after `first` is settled, so it depends on the frames left: of 100
  // frames, slice(90, 20) returns the last 10. A negative count gives none.
  count = std::max<int64_t>(0, std::min(count, total - first));
  const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(channels);
  const size_t end = begin + static_cast<size_t>(count) * static_cast<size_t>(channels);
  out.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                     samples.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

// On false nothing in `pcm` has been touched. On success its channelMask still holds whatever it
// had, since raw bytes carry no mask.
bool pcmFromBytes(const BYTE* data, size_t size, int bits, int channels, int sampleRate, Pcm* pcm) {
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || channels <= 0) return false;
  const size_t width = static_cast<size_t>(bits / 8);
  const size_t frame = width * static_cast<size_t>(channels);
  // Dividing by the frame size first drops a partial frame: 11 bytes of 16-bit stereo are 2 frames
  // of 4 bytes, so 4 samples, and 3 bytes are ignored.
  const size_t count = size / frame * static_cast<size_t>(channels);
  pcm->channels = channels;
  pcm->sampleRate = sampleRate;
  pcm->bits = bits;
  pcm->samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const BYTE* p = data + i * width;
    int32_t v;
    switch (bits) {
      case 8:
        // Unsigned 8-bit audio has its midpoint at 128, so 0, 128 and 255 become -128, 0 and 127.
        v = static_cast<int32_t>(p[0]) - 128;
        break;
      case 16:
        v = static_cast<int16_t>(p[0] | (p[1] << 8));
        break;
      case 24:
        // Moving the 24 bits to the top of the word puts their sign bit in bit 31, and the shift
        // back down copies it: FF FF FF becomes 0xFFFFFF00, then -1.
        v = static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >>
            8;
        break;
      default:
        // The top byte is widened as unsigned because shifting a byte of 128 or more by 24 would
        // overflow an int.
        v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                 (static_cast<uint32_t>(p[3]) << 24));
        break;
    }
    pcm->samples[i] = v;
  }
  return true;
}

bool pcmFromBytes(const std::vector<BYTE>& bytes, int bits, int channels, int sampleRate,
                  Pcm* pcm) {
  return pcmFromBytes(bytes.data(), bytes.size(), bits, channels, sampleRate, pcm);
}

bool pcmFromWav(const Wav& wav, Pcm* pcm) {
  if (!pcmFromBytes(wav.pcm, wav.format.wBitsPerSample, wav.format.nChannels,
                    static_cast<int>(wav.format.nSamplesPerSec), pcm))
    return false;
  // The mask is set here because pcmFromBytes leaves that field alone.
  pcm->channelMask = wav.channelMask;
  return true;
}

bool readPcm(const std::string& wavPath, Pcm* pcm) {
  Wav wav;
  return readWav(wavPath, &wav) && pcmFromWav(wav, pcm);
}

std::vector<BYTE> pcmBytes(const Pcm& pcm) {
  const int width = pcm.bits / 8;
  std::vector<BYTE> out;
  out.reserve(pcm.samples.size() * static_cast<size_t>(width));
  for (int32_t v : pcm.samples) {
    // This undoes the offset taken off when 8-bit bytes were read, so whole frames come back byte
    // for byte. Wider samples go out low byte first: -2 at 16 bits is FE FF.
    const uint32_t u = pcm.bits == 8 ? static_cast<uint32_t>(v + 128) : static_cast<uint32_t>(v);
    for (int i = 0; i < width; ++i) out.push_back(static_cast<BYTE>(u >> (8 * i)));
  }
  return out;
}

Pcm atWidth(const Pcm& pcm, int bits) {
  Pcm out = pcm;
  out.bits = bits;
  // Narrowing shifts right without rounding, so results go towards minus infinity: from 16 to 8
  // bits, 255 becomes 0 and -1 stays -1. Widening goes through unsigned to keep negative samples
  // away from a signed left shift.
  const int shift = bits - pcm.bits;
  for (int32_t& v : out.samples)
    v = shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << shift) : v >> -shift;
  return out;
}

double dominantFrequency(const Pcm& pcm, int channel, const std::vector<double>& candidates) {
  const double kPi = 3.14159265358979323846;
  // Power is never negative, so starting at -1 lets the first candidate win on a silent channel.
  // Without candidates the result is 0.
  double best = 0, bestPower = -1;
  const int64_t frames = pcm.frames();
  for (double f : candidates) {
    double re = 0, im = 0;
    for (int64_t i = 0; i < frames; ++i) {
      const double phase = 2 * kPi * f * static_cast<double>(i) / pcm.sampleRate;
      const double x = pcm.at(i, channel);
      re += x * std::cos(phase);
      im += x * std::sin(phase);
    }
    // Summing the squares of the cosine and sine parts makes the score independent of the tone's
    // starting phase. Equal scores keep the earlier candidate.
    const double power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

std::vector<double> dominantFrequencies(const Pcm& pcm, const std::vector<double>& candidates) {
  std::vector<double> out;
  for (int c = 0; c < pcm.channels; ++c) out.push_back(dominantFrequency(pcm, c, candidates));
  return out;
}

}  // namespace aktest
