// The splitter's byte stream over IAsyncReader.
#include "splitters/quicktime/quicktime_byte_stream.h"

namespace {

LONGLONG lengthOf(IAsyncReader* reader) {
  LONGLONG total = 0, available = 0;
  if (!reader || FAILED(reader->Length(&total, &available)) || total < 0) return 0;
  return total;
}

}  // namespace

CQuickTimeByteStream::CQuickTimeByteStream(IAsyncReader* reader)
    : m_reader(reader), m_buffer(reader, nullptr, lengthOf(reader)) {}

CQuickTimeByteStream::~CQuickTimeByteStream() {}

void CQuickTimeByteStream::Release() {
  if (--m_refCount == 0) delete this;
}

AP4_Result CQuickTimeByteStream::ReadPartial(void* buffer, uint32_t count, uint32_t& read) {
  read = 0;
  uint64_t size = 0;
  GetSize(size);
  if (m_position >= size)
    count = 0;
  else if (count > size - m_position)
    count = static_cast<uint32_t>(size - m_position);
  if (count == 0) {
    // Nothing is left to read; the source still has its say.
    BYTE none = 0;
    return FAILED(m_reader->SyncRead(static_cast<LONGLONG>(m_position), 0, &none))
               ? AP4_ERROR_READ_FAILED
               : AP4_SUCCESS;
  }
  // A source answers a short read with S_FALSE and no count: the buffer
  // takes only whole reads, so such a read fails instead of passing bytes
  // that were never read.
  if (m_position > static_cast<uint64_t>(m_buffer.length()) ||
      !m_buffer.seek(static_cast<LONGLONG>(m_position)) || !m_buffer.read(buffer, count)) {
    m_buffer.clearFailure();
    return AP4_ERROR_READ_FAILED;
  }
  read = count;
  m_position += count;
  return AP4_SUCCESS;
}

AP4_Result CQuickTimeByteStream::WritePartial(const void*, uint32_t, uint32_t& written) {
  written = 0;
  return AP4_ERROR_WRITE_FAILED;
}

AP4_Result CQuickTimeByteStream::Seek(uint64_t position) {
  m_position = position;
  return AP4_SUCCESS;
}

AP4_Result CQuickTimeByteStream::Tell(uint64_t& position) {
  position = m_position;
  return AP4_SUCCESS;
}

AP4_Result CQuickTimeByteStream::GetSize(uint64_t& size) {
  LONGLONG total = 0, available = 0;
  m_reader->Length(&total, &available);
  size = total < 0 ? 0 : static_cast<uint64_t>(total);
  return AP4_SUCCESS;
}

uint64_t CQuickTimeByteStream::readBits(int count, bool peek) {
  if (count < 1 || count > 32) return 0;
  while (m_bitCount < count) {
    uint8_t byte = 0;
    uint32_t read = 0;
    if (AP4_FAILED(ReadPartial(&byte, 1, read)) || read != 1) {
      // The end of the data fails too: there is no byte to cache.
      m_bitsFailed = true;
      return 0;
    }
    m_bitCache = m_bitCache << 8 | byte;
    m_bitCount += 8;
  }
  const uint64_t value = (m_bitCache >> (m_bitCount - count)) & ((uint64_t(1) << count) - 1);
  if (!peek) {
    m_bitCount -= count;
    m_bitCache &= m_bitCount ? (uint64_t(1) << m_bitCount) - 1 : 0;
  }
  return value;
}

void CQuickTimeByteStream::resetBits() {
  m_bitCount = 0;
  m_bitCache = 0;
  m_bitsFailed = false;
}
