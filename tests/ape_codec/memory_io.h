// A CIO over bytes in memory, with injectable failures, for the codec
// suites.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ape/ape_io.h"

namespace apetest {

// Keeps one byte vector and one position shared by reads, writes and seeks, so a stream can be
// written, rewound and read back through the same object. Injected failures return -1 before
// touching the bytes or the position. The limits are public fields that a test may change between
// calls; negative limits and a zero chunk size switch them off.
class MemoryIO : public CIO {
 public:
  MemoryIO() = default;
  explicit MemoryIO(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

  std::vector<uint8_t>& bytes() { return m_bytes; }

  // Reads at or after this position fail; writes fail once this many bytes
  // have been written; reads return at most this many bytes a call.
  int64_t failReadsFrom = -1;
  // Counts every byte written, including those that overwrite earlier ones, so it is not a limit
  // on the file's size.
  int64_t failWritesAfter = -1;
  unsigned int maxReadChunk = 0;
  bool failSeeks = false;
  int readCalls = 0;
  // Seeks refused by failSeeks are not counted, whereas readCalls includes failed reads.
  int seekCalls = 0;

  int Open(const wchar_t*) override { return 0; }
  int Close() override { return 0; }
  int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override {
    ++readCalls;
    if (bytesRead) *bytesRead = 0;
    // The requested end decides, not the bytes available: with the limit at 100, reading 5 bytes
    // at 95 works and reading 10 fails whole.
    if (failReadsFrom >= 0 && int64_t(m_position) + int64_t(bytes) > failReadsFrom) return -1;
    size_t n = m_position < m_bytes.size() ? std::min<size_t>(bytes, m_bytes.size() - m_position) : 0;
    if (maxReadChunk) n = std::min<size_t>(n, maxReadChunk);
    if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (bytesRead) *bytesRead = unsigned(n);
    return 0;
  }
  int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override {
    if (bytesWritten) *bytesWritten = 0;
    if (failWritesAfter >= 0 && m_written + int64_t(bytes) > failWritesAfter) return -1;
    // Writing after a seek past the end fills the gap with zeros.
    if (m_bytes.size() < m_position + size_t(bytes)) m_bytes.resize(m_position + size_t(bytes));
    std::memcpy(m_bytes.data() + m_position, buffer, bytes);
    m_position += bytes;
    m_written += bytes;
    if (bytesWritten) *bytesWritten = bytes;
    return 0;
  }
  int Seek(int distance, unsigned int moveMethod) override {
    if (failSeeks) return -1;
    ++seekCalls;
    int64_t base = moveMethod == APE_FILE_BEGIN ? 0 : moveMethod == APE_FILE_CURRENT ? int64_t(m_position)
                                                                                       : int64_t(m_bytes.size());
    // Any other method counts from the end, so -10 lands ten bytes before it. Targets past the end
    // are allowed, and reads there succeed with zero bytes.
    int64_t target = base + distance;
    if (target < 0) return -1;
    m_position = size_t(target);
    return 0;
  }
  int Create(const wchar_t*) override { return 0; }
  int Delete() override { return 0; }
  int SetEOF() override { return 0; }
  int GetPosition() override { return int(m_position); }
  int GetSize() override { return int(m_bytes.size()); }
  int GetName(wchar_t*) override { return -1; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_position = 0;
  int64_t m_written = 0;
};

}  // namespace apetest
