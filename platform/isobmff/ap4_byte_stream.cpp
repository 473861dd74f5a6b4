// Byte streams and the data buffer.
#include "platform/isobmff/ap4_byte_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/readers/endian.h"

// Builds transfers of an exact length on streams that may move fewer bytes than asked, and
// provides a growable buffer with a stream over it. Read, Write and CopyTo repeat the partial
// calls until the count is done, and the integer writers go through Write. AP4_MemoryByteStream
// serves those partial calls by copying to and from an AP4_DataBuffer. It has one position for
// reading and writing, so a caller must seek back to read what it wrote. Bytes moved before a
// failure are not undone.
AP4_Result AP4_ByteStream::CopyTo(AP4_ByteStream& stream, uint64_t size) {
  uint8_t chunk[4096];
  while (size > 0) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, sizeof(chunk)));
    uint32_t read = 0;
    AP4_Result result = ReadPartial(chunk, count, read);
    if (AP4_FAILED(result)) return result;
    if (read == 0) return AP4_ERROR_EOS;
    result = stream.Write(chunk, read);
    if (AP4_FAILED(result)) return result;
    size -= read;
  }
  return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::Read(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    uint32_t read = 0;
    const AP4_Result result = ReadPartial(out, count, read);
    if (AP4_FAILED(result)) return result;
    // No progress means the end of the data. A count larger than asked for would wrap the unsigned
    // remainder, so it stops the loop too.
    if (read == 0 || read > count) return AP4_ERROR_EOS;
    out += read;
    count -= read;
  }
  return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::Write(const void* buffer, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    uint32_t written = 0;
    const AP4_Result result = WritePartial(in, count, written);
    if (AP4_FAILED(result)) return result;
    // Without the zero test, a stream that accepts nothing would keep this loop running forever.
    if (written == 0 || written > count) return AP4_ERROR_WRITE_FAILED;
    in += written;
    count -= written;
  }
  return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::WriteUI32(uint32_t value) {
  uint8_t bytes[4];
  writeBE32(bytes, value);
  return Write(bytes, sizeof(bytes));
}

AP4_Result AP4_ByteStream::WriteUI64(uint64_t value) {
  uint8_t bytes[8];
  // High half first, so the eight bytes are big-endian like the 32-bit fields.
  writeBE32(bytes, static_cast<uint32_t>(value >> 32));
  writeBE32(bytes + 4, static_cast<uint32_t>(value));
  return Write(bytes, sizeof(bytes));
}

AP4_Result AP4_DataBuffer::Reserve(size_t size) {
  // Memory never shrinks. From a capacity of 100, a request for 101 allocates 200 and a request
  // for 500 allocates 500.
  if (size <= m_capacity) return AP4_SUCCESS;
  // Grow geometrically so that a stream of small writes stays linear.
  const size_t grown = m_capacity > static_cast<size_t>(-1) / 2 ? size : std::max(size, m_capacity * 2);
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[grown]);
  if (!data) return AP4_ERROR_OUT_OF_MEMORY;
  // The old block is replaced only after the new one exists and is filled, so a failed allocation
  // loses nothing. Pointers taken from the buffer earlier are invalid after growth.
  if (m_size) std::memcpy(data.get(), m_data.get(), m_size);
  m_data = std::move(data);
  m_capacity = grown;
  return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::SetDataSize(size_t size) {
  const AP4_Result result = Reserve(size);
  if (AP4_FAILED(result)) return result;
  // Bytes added by growing are not initialized; the caller has to fill them.
  m_size = size;
  return AP4_SUCCESS;
}

AP4_Result AP4_DataBuffer::SetData(const void* data, size_t size) {
  // The source must not lie in this buffer, since growing frees the old block before the copy.
  const AP4_Result result = SetDataSize(size);
  if (AP4_FAILED(result)) return result;
  if (size) std::memcpy(m_data.get(), data, size);
  return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::ReadPartial(void* buffer, uint32_t count, uint32_t& read) {
  read = 0;
  const uint64_t size = m_buffer.GetDataSize();
  // Seek accepts positions past the end; they read as end of data, and the subtraction below
  // cannot wrap.
  if (m_position >= size) return AP4_SUCCESS;
  read = static_cast<uint32_t>(std::min<uint64_t>(count, size - m_position));
  if (read) std::memcpy(buffer, m_buffer.GetData() + m_position, read);
  m_position += read;
  return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::WritePartial(const void* buffer, uint32_t count,
                                              uint32_t& written) {
  written = 0;
  uint64_t end;
  if (__builtin_add_overflow(m_position, static_cast<uint64_t>(count), &end) ||
      end > static_cast<size_t>(-1))
    return AP4_ERROR_OUT_OF_RANGE;
  if (end > m_buffer.GetDataSize()) {
    // The old size marks where the gap starts. With 10 bytes held, a 5-byte write at position 15
    // grows the data to 20, clears bytes 10 to 14 and fills 15 to 19.
    const size_t old = m_buffer.GetDataSize();
    const AP4_Result result = m_buffer.SetDataSize(static_cast<size_t>(end));
    if (AP4_FAILED(result)) return result;
    // A write after a seek past the end leaves zeros in the gap.
    if (m_position > old) std::memset(m_buffer.UseData() + old, 0, static_cast<size_t>(m_position - old));
  }
  if (count) std::memcpy(m_buffer.UseData() + m_position, buffer, count);
  m_position = end;
  written = count;
  return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::Seek(uint64_t position) {
  m_position = position;
  return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::Tell(uint64_t& position) {
  position = m_position;
  return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::GetSize(uint64_t& size) {
  size = m_buffer.GetDataSize();
  return AP4_SUCCESS;
}
