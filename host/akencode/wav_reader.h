// Reads the PCM of a RIFF/WAVE file: its format and its data chunk.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/dshow/mmreg.h"

class CWavReader {
 public:
  // Opens the file and finds its format and data; false with error() set
  // when it is not a PCM WAVE file this reader can take.
  bool open(const std::string& path);
  // Reads up to `bytes` of the data chunk; the count read (0 at its end).
  size_t read(void* buffer, size_t bytes);

  // The format as the encoders take it (plain PCM, cbSize 0).
  const WAVEFORMATEX& format() const { return m_format; }
  uint64_t dataBytes() const { return m_dataBytes; }
  uint64_t dataRead() const { return m_dataRead; }
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& why);
  bool parseFormat(const uint8_t* chunk, uint32_t size);

  std::ifstream m_file;
  WAVEFORMATEX m_format = {};
  uint64_t m_dataBytes = 0;
  uint64_t m_dataRead = 0;
  std::string m_error;
};
