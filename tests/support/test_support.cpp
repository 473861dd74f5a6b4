// Helpers shared by the suites.
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#ifdef _WIN32
// The Microsoft C runtime has these two under underscored names; with the mapping, run() is
// written once for both platforms.
#define popen _popen
#define pclose _pclose
#endif

namespace aktest {

// Each answer is looked up once and kept in `known`, so a tool installed later in the process is
// not noticed. The first missing tool ends the search, and an empty list gives true.
bool haveTools(const std::vector<std::string>& tools) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  for (const std::string& tool : tools) {
    // Held through the lookup as well, so two threads do not probe the same tool at once.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(tool);
    if (it == known.end()) {
#ifdef _WIN32
      // The test tools are the host's; a Windows build under Wine has none
      // in its own shell, so asking would only start a shell for nothing
      // (and Wine sometimes crashes at exit after that).
      const bool present = false;
#else
      std::error_code error;
      const bool present = tool.find('/') != std::string::npos
                               ? std::filesystem::is_regular_file(tool, error)
                               : run("command -v " + tool + " >/dev/null 2>&1");
#endif
      it = known.emplace(tool, present).first;
    }
    if (!it->second) return false;
  }
  return true;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Output is appended, so text already in *out stays. Standard error is not captured unless the
// command redirects it.
bool run(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[65536];
  size_t n;
  // The pipe is read to its end even without `out`; otherwise a command with much output could
  // block or fail on writing.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    if (out) out->append(buffer, n);
  return pclose(pipe) == 0;
}

TempDir::TempDir() {
  std::random_device seed;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false for a directory that already exists, so a name in use leads to
  // another try and never to sharing. After 100 failures m_path stays empty and the destructor
  // removes nothing.
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    const std::filesystem::path candidate = base / ("aktest-" + std::to_string(seed()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) m_path = candidate.string();
  }
}

TempDir::~TempDir() {
  std::error_code error;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(file), {});
}

bool writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

namespace {
uint32_t le32(const BYTE* p) {
  // The top byte is made unsigned before the shift, since 0x80 << 24 does not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// Walks the chunks from offset 12 until the data chunk. In a plain file a 16-byte fmt chunk moves
// pos from 12 to 36, and the samples begin at 44. On false, *wav may already hold the format.
bool readWav(const std::string& path, Wav* wav) {
  const std::vector<BYTE> file = readFile(path);
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(&file[8], "WAVE", 4) != 0)
    return false;
  size_t pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= file.size()) {
    const uint32_t size = le32(&file[pos + 4]);
    const BYTE* body = &file[pos + 8];
    const size_t left = file.size() - pos - 8;
    if (std::memcmp(&file[pos], "fmt ", 4) == 0 && size >= 16 && size <= left) {
      wav->format.wFormatTag = WAVE_FORMAT_PCM;
      wav->format.nChannels = le16(body + 2);
      wav->format.nSamplesPerSec = le32(body + 4);
      wav->format.nAvgBytesPerSec = le32(body + 8);
      wav->format.nBlockAlign = le16(body + 12);
      wav->format.wBitsPerSample = le16(body + 14);
      // The mask sits at bytes 20 to 23 of the extensible layout, whose body is 40 bytes long.
      wav->channelMask = size >= 40 && le16(body) == 0xFFFE ? le32(body + 20) : 0;
      wav->formatChunk.assign(body, body + size);
      haveFormat = true;
    } else if (std::memcmp(&file[pos], "data", 4) == 0) {
      // Samples without a preceding fmt chunk cannot be described, so that order is refused.
      if (!haveFormat) return false;
      wav->pcm.assign(body, body + (size > left ? left : size));
      return true;
    }
    if (size > left) return false;
    // Chunks are padded to even length: a body of 5 bytes advances pos by 14.
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace aktest
