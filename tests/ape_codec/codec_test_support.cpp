// Helpers of the codec suites.
#include "tests/ape_codec/codec_test_support.h"

#include <cmath>
#include <memory>

#include "platform/ape/ape_compress.h"

namespace apetest {

// Builds the inputs of the codec suites and drives the library over MemoryIO. A format from
// pcmFormat must describe the same channels and width as the PCM given to encode, since nothing
// here compares them. Encoding reports any failure as an empty stream, while decoding keeps error
// codes next to the samples so that tests of damaged data can inspect both. For 16-bit stereo at
// 44100 Hz the block is 4 bytes and the byte rate 176400.
WAVEFORMATEX pcmFormat(int channels, int bits, int rate) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = WORD(channels);
  f.nSamplesPerSec = DWORD(rate);
  f.wBitsPerSample = WORD(bits);
  f.nBlockAlign = WORD(channels * bits / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  return f;
}

std::vector<uint8_t> makePcm(int channels, int bits, int blocks, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size_t(blocks) * size_t(channels) * size_t(bits / 8));
  // The largest positive sample: 127 for 8 bits, 32767 for 16. The lower clamp goes one further,
  // to -128 or -32768.
  const double full = std::ldexp(1.0, bits - 1) - 1;
  uint32_t state = seed * 2654435761u + 1;
  for (int n = 0; n < blocks; ++n) {
    for (int c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      // The top 24 bits of the state give noise within 0.15 of zero. The tone's amplitude swings
      // between 0.1 and 1.1, so its peaks pass full scale and get clamped.
      const double noise = (double(state >> 8) / double(1 << 24) - 0.5) * 0.3;
      const double tone = std::sin(n * (0.031 + 0.017 * c)) * (0.6 + 0.5 * std::sin(n * 0.0003));
      double v = (tone + noise) * full;
      if (v > full) v = full;
      if (v < -full - 1) v = -full - 1;
      const int32_t s = int32_t(std::lround(v));
      if (bits == 8) {
        // 8-bit samples are stored unsigned with 128 as silence; wider ones are signed and
        // little-endian.
        out.push_back(uint8_t(s + 128));
      } else {
        for (int b = 0; b < bits / 8; ++b) out.push_back(uint8_t(uint32_t(s) >> (8 * b)));
      }
    }
  }
  return out;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& format, int level,
                            const std::vector<int>& chunks) {
  MemoryIO io;
  CAPECompress compressor;
  if (compressor.StartEx(&io, &format, -1, level) != 0) return {};
  std::vector<uint8_t> copy(pcm);
  size_t at = 0;
  for (size_t i = 0; at < copy.size(); ++i) {
    // The sizes are reused in a cycle and the last chunk is cut to what remains. At least one size
    // must be non-zero, or the loop never advances.
    size_t n = chunks.empty() ? copy.size() : size_t(chunks[i % chunks.size()]);
    if (n > copy.size() - at) n = copy.size() - at;
    if (compressor.AddData(copy.data() + at, int(n)) != 0) return {};
    at += n;
  }
  if (compressor.Finish(nullptr, 0, 0) != 0) return {};
  return io.bytes();
}

std::vector<uint8_t> plainWav(const std::vector<uint8_t>& pcm, int rate, int channels, int bits) {
  std::vector<uint8_t> w;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(uint8_t(v >> (8 * i)));
  };
  const int align = channels * bits / 8;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36.
  put(uint32_t(36 + pcm.size()), 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(uint32_t(channels), 2);
  put(uint32_t(rate), 4);
  put(uint32_t(rate * align), 4);
  put(uint32_t(align), 2);
  put(uint32_t(bits), 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(uint32_t(pcm.size()), 4);
  w.insert(w.end(), pcm.begin(), pcm.end());
  return w;
}

Decoded decode(const std::vector<uint8_t>& stream, int blocksPerCall) {
  Decoded out;
  MemoryIO io(stream);
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, &out.createError));
  if (!d) return out;
  const int align = int(d->GetInfo(APE_INFO_BLOCK_ALIGN));
  std::vector<char> buffer(size_t(blocksPerCall) * size_t(align));
  // A failing call does not end the loop, even with no blocks; only success with zero blocks does.
  // The cap on calls stops a decoder that would fail forever.
  for (int calls = 0; calls < 1 << 20; ++calls) {
    int got = -1;
    const int result = d->GetData(buffer.data(), blocksPerCall, &got);
    if (result) out.errors.push_back(result);
    out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got) * align);
    if (result == 0 && got == 0) break;
  }
  return out;
}

}  // namespace apetest
