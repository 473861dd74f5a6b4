// Helpers of the AAC suites: ADTS files made by ffmpeg, the frames ffprobe
// lists, the PCM faad decodes, and 16-bit WAV files as samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/test_support.h"

namespace aactest {

// An ffmpeg lavfi source and encoder options for one test file.
struct AdtsSource {
  std::string signal;   // lavfi filter graph of the source, e.g. aevalsrc=...
  std::string encoder;  // options after the input, e.g. -b:a 128k
};
// Deterministic sources: a distinct tone on every channel.
AdtsSource stereoSource(int sampleRate, double seconds);
AdtsSource monoSource(int sampleRate, double seconds);
AdtsSource surround51Source(int sampleRate, double seconds);
// The tone frequency of channel c in the sources above (5.1: the LFE
// channel carries 50 Hz).
double toneFrequency(int channels, int c);
// Encodes the source with ffmpeg's AAC encoder into an ADTS file.
bool makeAdts(const AdtsSource& source, const std::string& path);

// One frame as ffprobe lists it; size includes the header.
struct ProbedFrame {
  int64_t pos = 0;
  int size = 0;
};
bool probeFrames(const std::string& path, std::vector<ProbedFrame>* frames);

// The file with every 7-byte ADTS header rewritten as a protected 9-byte
// one (CRC 0x0000, never checked); other bytes stay as they are. Frames
// are followed from byte 0; bytes behind the last whole frame are kept.
std::vector<BYTE> withCrcHeaders(const std::vector<BYTE>& adts);

struct Wav {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  DWORD channelMask = 0;
  std::vector<int16_t> samples;  // interleaved
};
// A 16-bit WAV file; other sample sizes are refused.
bool readWav(const std::string& path, Wav* wav);
// The faad decode of a file (FAAD2's tool: it drops the first frame's
// output and writes more than two channels in speaker-mask order).
bool decodeWithFaad(const std::string& path, Wav* wav);

// The frequency whose sine correlates best with channel c of the samples,
// among the candidates.
double dominantFrequency(const std::vector<int16_t>& samples, int channels, int c,
                         int sampleRate, const std::vector<double>& candidates);

}  // namespace aactest
