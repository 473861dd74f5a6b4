// Helpers of the encoder suites.
#include "tests/encoders/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace enctest {

bool haveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command, std::vector<uint8_t>* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    if (out) out->insert(out->end(), buffer, buffer + n);
  return pclose(pipe) == 0;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/akenc-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) m_path = name.data();
}

TempDir::~TempDir() {
  if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

static uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
static uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool readWav(const std::string& path, Wav* wav) {
  std::vector<uint8_t> file = readFile(path);
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return false;
  size_t pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= file.size()) {
    const uint32_t size = le32(&file[pos + 4]);
    const uint8_t* body = &file[pos + 8];
    if (size > file.size() - pos - 8) return false;
    if (std::memcmp(&file[pos], "fmt ", 4) == 0 && size >= 16) {
      wav->format.wFormatTag = WAVE_FORMAT_PCM;
      wav->format.nChannels = le16(body + 2);
      wav->format.nSamplesPerSec = le32(body + 4);
      wav->format.nAvgBytesPerSec = le32(body + 8);
      wav->format.nBlockAlign = le16(body + 12);
      wav->format.wBitsPerSample = le16(body + 14);
      haveFormat = true;
    } else if (std::memcmp(&file[pos], "data", 4) == 0) {
      wav->pcm.assign(body, body + size);
      return haveFormat;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

std::vector<int16_t> toSamples16(const Wav& wav) {
  std::vector<int16_t> samples;
  if (wav.format.wBitsPerSample == 8) {
    for (uint8_t b : wav.pcm) samples.push_back(static_cast<int16_t>((b - 128) * 256));
  } else {
    for (size_t i = 0; i + 1 < wav.pcm.size(); i += 2)
      samples.push_back(static_cast<int16_t>(le16(&wav.pcm[i])));
  }
  return samples;
}

bool decodeMp3(const std::string& path, std::vector<int16_t>* samples) {
  std::vector<uint8_t> bytes;
  if (!run("ffmpeg -v error -i '" + path + "' -f s16le -", &bytes)) return false;
  samples->resize(bytes.size() / 2);
  for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<int16_t>(le16(&bytes[2 * i]));
  return true;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
             int lag) {
  double signal = 0, noise = 0;
  const long frames = static_cast<long>(std::min(reference.size(), test.size()) / channels);
  for (long f = 0; f < frames; ++f) {
    const long t = f + lag;
    if (t < 0 || t >= frames) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = reference[f * channels + c];
      const double d = r - test[t * channels + c];
      signal += r * r;
      noise += d * d;
    }
  }
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

}  // namespace enctest
