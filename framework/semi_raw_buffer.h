// The growable byte buffer of packet payloads and codec private data: one
// allocation, a valid size, a take cursor for filling and a read cursor.
#pragma once

#include <new>

template <typename T>
class SemiRawBuffer {
 public:
  SemiRawBuffer() = default;
  ~SemiRawBuffer() { delete[] m_data; }
  SemiRawBuffer(const SemiRawBuffer&) = delete;
  SemiRawBuffer& operator=(const SemiRawBuffer&) = delete;

  // Makes room for `size` elements (the old contents are not kept when the
  // array grows) and rewinds both cursors. A size of 0 keeps the whole
  // capacity valid. A negative size, or a failed allocation, changes nothing
  // and answers false.
  bool reset(int size) {
    if (size < 0) return false;
    if (m_capacity < size) {
      T* data = new (std::nothrow) T[size];
      if (!data) return false;
      delete[] m_data;
      m_data = data;
      m_capacity = size;
    }
    m_takePos = 0;
    m_readPos = 0;
    m_size = size > 0 ? size : m_capacity;
    return true;
  }

  // The space from the take cursor to the end; NULL when nothing is left.
  T* take() {
    if (m_takePos >= m_size) return nullptr;
    T* p = m_data + m_takePos;
    m_takePos = m_size;
    return p;
  }

  T* readAll() {
    if (m_readPos >= m_size) return nullptr;
    T* p = m_data + m_readPos;
    m_readPos = m_size;
    return p;
  }

  // NULL, with the cursor unchanged, for a negative count or one that runs
  // past the valid size.
  T* read(int count) {
    if (count < 0 || count > m_size - m_readPos) return nullptr;
    T* p = m_data + m_readPos;
    m_readPos += count;
    return p;
  }

  T* data() const { return m_data; }
  int size() const { return m_size; }
  int capacity() const { return m_capacity; }

  T* m_data = nullptr;
  int m_capacity = 0;
  int m_size = 0;
  int m_takePos = 0;
  int m_readPos = 0;
};
