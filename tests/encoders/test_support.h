// Helpers of the suites that run external tools: temporary files, WAVE
// input, decoding with ffmpeg and signal comparison (POSIX only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/mmreg.h"
#include "tests/encoders/mp3_parse.h"

namespace enctest {

bool haveTool(const char* name);
// Runs a shell command; its standard output in *out when given. True when it
// exits with 0.
bool run(const std::string& command, std::vector<uint8_t>* out = nullptr);
// A fresh directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct Wav {
  WAVEFORMATEX format = {};
  std::vector<uint8_t> pcm;
};
bool readWav(const std::string& path, Wav* wav);

// PCM as signed 16-bit samples (8-bit input scaled by 256).
std::vector<int16_t> toSamples16(const Wav& wav);
// The ffmpeg decode of an MP3 file as interleaved 16-bit samples.
bool decodeMp3(const std::string& path, std::vector<int16_t>* samples);

// Signal-to-noise ratio in dB of `test` against `reference`, with `test`
// read `lag` samples (per channel) later; only the overlap counts.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
             int channels, int lag = 0);

}  // namespace enctest
