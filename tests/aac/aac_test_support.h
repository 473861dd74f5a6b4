// Helpers of the AAC suites: external tools, temporary files, ADTS files
// made by ffmpeg, the frames ffprobe lists, the PCM faad decodes, and WAV
// reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace aactest {

// Whether every tool answers on the command line.
bool haveTools(const std::vector<std::string>& tools);
// Runs a shell command; its standard output in *out when given. True when
// it exits with 0.
bool run(const std::string& command, std::string* out = nullptr);

// A fresh directory, removed with its files by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::vector<BYTE> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<BYTE>& bytes);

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
bool readWav(const std::string& path, Wav* wav);
// The faad decode of a file (FAAD2's tool: it drops the first frame's
// output and writes more than two channels in speaker-mask order).
bool decodeWithFaad(const std::string& path, Wav* wav);

// The frequency whose sine correlates best with channel c of the samples,
// among the candidates.
double dominantFrequency(const std::vector<int16_t>& samples, int channels, int c,
                         int sampleRate, const std::vector<double>& candidates);

}  // namespace aactest
