// Reads a file at any position through a window over the block read last:
// a read inside the window is a copy, one beyond it reads the block that
// holds it, and the file is sought only when that block is not the next.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace host {

class WindowedFile {
 public:
  static constexpr size_t kWindowSize = 64 * 1024;

  WindowedFile() = default;
  ~WindowedFile();
  WindowedFile(const WindowedFile&) = delete;
  WindowedFile& operator=(const WindowedFile&) = delete;

  // False when the file cannot be opened or its length found.
  bool open(const std::string& path);
  bool isOpen() const { return m_file != nullptr; }
  LONGLONG length() const { return m_length; }

  // Copies up to `length` bytes from `position` into `buffer`; the count
  // copied, short only at the end of the file or on a failed read. Not
  // thread-safe: the caller serialises reads.
  size_t read(LONGLONG position, size_t length, BYTE* buffer);

  // How often the file was sought and read (for tests of the pattern).
  unsigned long long seeks() const { return m_seeks; }
  unsigned long long fileReads() const { return m_fileReads; }

 private:
  // Reads `length` bytes at `position` from the file itself.
  size_t readFile(LONGLONG position, size_t length, BYTE* buffer);

  std::FILE* m_file = nullptr;
  LONGLONG m_length = 0;
  LONGLONG m_filePosition = 0;  // where the next read of the file starts
  std::vector<BYTE> m_window;
  LONGLONG m_windowStart = 0;
  size_t m_windowLength = 0;
  unsigned long long m_seeks = 0;
  unsigned long long m_fileReads = 0;
};

}  // namespace host
