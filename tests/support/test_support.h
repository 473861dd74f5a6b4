// Helpers shared by the suites: running external tools, temporary
// directories, whole-file reads and writes, and WAVE file reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/mmreg.h"
#include "platform/win32.h"

namespace aktest {

// Whether every tool answers on the command line; a name with a slash is
// a file that must exist (a jar). Answers are kept for the process.
bool haveTools(const std::vector<std::string>& tools);
// The words separated by spaces.
std::string joinWords(const std::vector<std::string>& words);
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

// A WAVE file's PCM. `format` describes the samples with the PCM tag
// whatever tag the file carries; `channelMask` is the extensible format's
// speaker mask, 0 for a plain one.
struct Wav {
  WAVEFORMATEX format = {};
  DWORD channelMask = 0;
  // The fmt chunk as stored (its own tag, cbSize and extra bytes).
  std::vector<BYTE> formatChunk;
  std::vector<BYTE> pcm;
};
// A data chunk whose size runs past the end (a writer that could not seek
// back) holds the bytes up to the end.
bool readWav(const std::string& path, Wav* wav);

}  // namespace aktest
