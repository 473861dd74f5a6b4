// Buffered, bounded reading of the host's byte stream (ISourceByteStream, or
// IAsyncReader::SyncRead) for containers that read through our own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/host_interfaces.h"
#include "platform/dshow/strmif.h"
#include "platform/readers/byte_reader.h"

// Reads whole blocks ahead so that small reads cost no call of the source,
// but never asks a downloading source for bytes that have not arrived unless
// the caller needs them, and a read fails exactly where the same read made
// unbuffered would: when the block around it fails, the bytes asked for are
// read again alone. Short reads of the source are continued; a read of 0
// bytes ends the data.
//
// A failed read returns 0 (or false), leaves the position where it was and
// sticks until clearFailure(). The reader holds no reference: the caller
// keeps the interfaces alive. It takes no lock; use it from one thread at a
// time.
class StreamReader {
 public:
  static constexpr size_t kDefaultBlock = 64 * 1024;

  // Over the byte stream, which the reader seeks as it needs; `length` is
  // the stream's length (GetLength). `download` may be NULL.
  StreamReader(ISourceByteStream* stream, IProgressiveDownload* download, LONGLONG length,
               size_t block = kDefaultBlock);
  // Over SyncRead of the reader.
  StreamReader(IAsyncReader* reader, IProgressiveDownload* download, LONGLONG length,
               size_t block = kDefaultBlock);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  LONGLONG length() const { return m_length; }
  LONGLONG tell() const { return m_position; }
  LONGLONG remaining() const { return m_length - m_position; }
  bool atEnd() const { return m_position >= m_length; }
  bool ok() const { return !m_failed; }
  void clearFailure() { m_failed = false; }

  // Positions from 0 to length(); reads nothing.
  bool seek(LONGLONG position);
  bool skip(LONGLONG count);
  // Exactly `count` bytes; `out` may be partly written on failure.
  bool read(void* out, size_t count);
  // A view of the next `count` bytes, which the reader passes; the view is
  // valid until the next call on this reader. The caller bounds `count`.
  bool view(size_t count, ByteReader* out);

  uint8_t u8();
  uint16_t be16();
  uint32_t be24();
  uint32_t be32();
  uint64_t be64();
  uint16_t le16();
  uint32_t le24();
  uint32_t le32();
  uint64_t le64();
  uint32_t fourcc() { return be32(); }

  // Forgets the buffered bytes, for when the source's bytes or position
  // changed behind the reader (a flush, another reader of the stream).
  void discardBuffer();

 private:
  // Makes [m_position, m_position + count) buffered; false on failure.
  bool fill(size_t count);
  // Reads `count` bytes at `position` from the source into `out`; the
  // number read (fewer at the end of the data), or -1 on failure.
  int64_t readSource(LONGLONG position, uint8_t* out, size_t count);
  bool failed() {
    m_failed = true;
    return false;
  }
  template <class T, size_t N>
  T take(T (*decode)(const uint8_t*));

  ISourceByteStream* m_stream = nullptr;
  IAsyncReader* m_reader = nullptr;
  IProgressiveDownload* m_download = nullptr;
  LONGLONG m_length = 0;
  size_t m_block;
  LONGLONG m_position = 0;
  // The buffer holds the source's bytes [m_bufferStart, m_bufferStart + m_buffer.size()).
  std::vector<uint8_t> m_buffer;
  LONGLONG m_bufferStart = 0;
  // Where the byte stream stands, -1 when not known.
  LONGLONG m_streamPosition = -1;
  bool m_failed = false;
};
