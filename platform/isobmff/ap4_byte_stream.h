// Byte streams the reader reads through (a reference-counted interface the
// caller implements over its source), a growable byte buffer, and a byte
// stream over such a buffer for writing boxes to memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/isobmff/ap4_types.h"

class AP4_Referenceable {
 public:
  virtual ~AP4_Referenceable() {}
  virtual void AddReference() = 0;
  // Deletes the object when the last reference goes.
  virtual void Release() = 0;
};

// Positions and sizes are unsigned 64-bit byte counts. The reader uses one
// stream from one thread at a time.
class AP4_ByteStream : public AP4_Referenceable {
 public:
  // Reads up to `count` bytes at the position into `buffer`; `read` is how
  // many, 0 at the end of the data. A failure reads nothing.
  virtual AP4_Result ReadPartial(void* buffer, uint32_t count, uint32_t& read) = 0;
  virtual AP4_Result WritePartial(const void* buffer, uint32_t count, uint32_t& written) = 0;
  virtual AP4_Result Seek(uint64_t position) = 0;
  virtual AP4_Result Tell(uint64_t& position) = 0;
  virtual AP4_Result GetSize(uint64_t& size) = 0;
  // Copies `size` bytes from the position to `stream`.
  virtual AP4_Result CopyTo(AP4_ByteStream& stream, uint64_t size);
  virtual AP4_Result Flush() { return AP4_SUCCESS; }

  // Exactly `count` bytes, continuing partial reads: AP4_ERROR_EOS when the
  // data ends first, the stream's failure when a read fails.
  AP4_Result Read(void* buffer, uint32_t count);
  AP4_Result Write(const void* buffer, uint32_t count);
  AP4_Result WriteUI32(uint32_t value);
  AP4_Result WriteUI64(uint64_t value);
};

// A byte array that owns its memory. Sizes that cannot be allocated fail
// with AP4_ERROR_OUT_OF_MEMORY and leave the buffer as it was.
class AP4_DataBuffer {
 public:
  AP4_DataBuffer() = default;
  AP4_DataBuffer(const AP4_DataBuffer&) = delete;
  AP4_DataBuffer& operator=(const AP4_DataBuffer&) = delete;

  const uint8_t* GetData() const { return m_data.get(); }
  uint8_t* UseData() { return m_data.get(); }
  size_t GetDataSize() const { return m_size; }
  size_t GetBufferSize() const { return m_capacity; }
  // Grows the memory to at least `size` bytes, keeping the valid bytes.
  AP4_Result Reserve(size_t size);
  // Sets the valid size, growing the memory as needed.
  AP4_Result SetDataSize(size_t size);
  AP4_Result SetData(const void* data, size_t size);

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// A readable and writable stream over a data buffer it does not own; writes
// past the end grow the buffer. Made with one reference.
class AP4_MemoryByteStream : public AP4_ByteStream {
 public:
  explicit AP4_MemoryByteStream(AP4_DataBuffer& buffer) : m_buffer(buffer) {}

  void AddReference() override { ++m_refCount; }
  void Release() override {
    if (--m_refCount == 0) delete this;
  }
  AP4_Result ReadPartial(void* buffer, uint32_t count, uint32_t& read) override;
  AP4_Result WritePartial(const void* buffer, uint32_t count, uint32_t& written) override;
  AP4_Result Seek(uint64_t position) override;
  AP4_Result Tell(uint64_t& position) override;
  AP4_Result GetSize(uint64_t& size) override;

 protected:
  ~AP4_MemoryByteStream() override {}

 private:
  AP4_DataBuffer& m_buffer;
  uint64_t m_position = 0;
  int m_refCount = 1;
};
