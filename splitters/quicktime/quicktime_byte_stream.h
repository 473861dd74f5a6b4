// The byte stream the ISO media file reader reads through: the upstream
// pin's IAsyncReader, buffered, with an MSB-first bit reader for the
// MPEG audio header of a track's first sample.
#pragma once

#include <cstdint>

#include "platform/com_ptr.h"
#include "platform/dshow/strmif.h"
#include "platform/isobmff/ap4_byte_stream.h"
#include "platform/readers/stream_reader.h"

// Made with one reference, deleted by the release of the last. The count
// is not interlocked: the reader and the container use the stream on one
// thread at a time.
class CQuickTimeByteStream : public AP4_ByteStream {
 public:
  // Holds a reference on the reader.
  explicit CQuickTimeByteStream(IAsyncReader* reader);

  void AddReference() override { ++m_refCount; }
  void Release() override;
  // Reads what lies between the position and the size: 0 bytes from the
  // end on. A failed or short read of the source reads nothing and answers
  // AP4_ERROR_READ_FAILED, the position staying.
  AP4_Result ReadPartial(void* buffer, uint32_t count, uint32_t& read) override;
  // Read-only: AP4_ERROR_WRITE_FAILED.
  AP4_Result WritePartial(const void* buffer, uint32_t count, uint32_t& written) override;
  // Any position; the bit cache stays as it was.
  AP4_Result Seek(uint64_t position) override;
  AP4_Result Tell(uint64_t& position) override;
  // The reader's total length.
  AP4_Result GetSize(uint64_t& size) override;
  AP4_Result Flush() override { return AP4_SUCCESS; }

  // The next `count` bits (1 to 32), MSB first, read a byte at a time from
  // the position; with `peek` they stay unread. 0, with bitsFailed() set,
  // when a byte cannot be read.
  uint64_t readBits(int count, bool peek);
  bool bitsFailed() const { return m_bitsFailed; }
  // Forgets the cached bits and clears the failure.
  void resetBits();

 private:
  ~CQuickTimeByteStream() override;

  CComPtr<IAsyncReader> m_reader;
  int m_refCount = 1;
  uint64_t m_position = 0;
  int m_bitCount = 0;
  // The unread bits are the low m_bitCount bits, oldest highest.
  uint64_t m_bitCache = 0;
  bool m_bitsFailed = false;
  // Whole blocks of the source, so that a sample costs no call of the
  // reader of its own.
  StreamReader m_buffer;
};
