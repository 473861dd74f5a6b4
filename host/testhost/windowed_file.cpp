// The host source's file reading.
#include "host/testhost/windowed_file.h"

#include <algorithm>
#include <cstring>

namespace host {

WindowedFile::~WindowedFile() {
  if (m_file) std::fclose(m_file);
}

bool WindowedFile::open(const std::string& path) {
  if (m_file) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // The window is the buffer: stdio's own would copy every byte twice.
  std::setvbuf(file, nullptr, _IONBF, 0);
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0) {
    std::fclose(file);
    return false;
  }
  m_file = file;
  m_length = size;
  // Positions below the length fit the long that fseek takes.
  m_filePosition = size;
  m_window.resize(kWindowSize);
  return true;
}

size_t WindowedFile::read(LONGLONG position, size_t length, BYTE* buffer) {
  if (!m_file || position < 0 || position >= m_length) return 0;
  length = static_cast<size_t>(std::min<LONGLONG>(static_cast<LONGLONG>(length), m_length - position));
  size_t done = 0;
  while (done < length) {
    if (position >= m_windowStart &&
        position < m_windowStart + static_cast<LONGLONG>(m_windowLength)) {
      const size_t offset = static_cast<size_t>(position - m_windowStart);
      const size_t n = std::min(length - done, m_windowLength - offset);
      std::memcpy(buffer + done, m_window.data() + offset, n);
      done += n;
      position += static_cast<LONGLONG>(n);
      continue;
    }
    // A read as large as the window goes straight to the caller's buffer.
    if (length - done >= kWindowSize) return done + readFile(position, length - done, buffer + done);
    // Windows sit on whole blocks of the file, so that reads which skip
    // ahead (a scan from header to header) still read the file in order.
    const LONGLONG start = position - position % static_cast<LONGLONG>(kWindowSize);
    const size_t block =
        static_cast<size_t>(std::min<LONGLONG>(static_cast<LONGLONG>(kWindowSize), m_length - start));
    m_windowLength = 0;
    const size_t got = readFile(start, block, m_window.data());
    m_windowStart = start;
    m_windowLength = got;
    if (start + static_cast<LONGLONG>(got) <= position) return done;
  }
  return done;
}

size_t WindowedFile::readFile(LONGLONG position, size_t length, BYTE* buffer) {
  if (position != m_filePosition) {
    ++m_seeks;
    if (std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) {
      // Where the file stands is not known now: the next read seeks.
      m_filePosition = -1;
      return 0;
    }
    m_filePosition = position;
  }
  ++m_fileReads;
  const size_t got = std::fread(buffer, 1, length, m_file);
  if (got == length) {
    m_filePosition = position + static_cast<LONGLONG>(got);
  } else {
    std::clearerr(m_file);
    m_filePosition = -1;
  }
  return got;
}

}  // namespace host
