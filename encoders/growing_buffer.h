// A growable array that never shrinks and keeps nothing when it grows: every
// use refills it from the start.
#pragma once

#include <new>

template <class T>
class CGrowingBuffer {
 public:
  CGrowingBuffer() : m_data(nullptr), m_capacity(0) {}
  virtual ~CGrowingBuffer() { delete[] m_data; }
  CGrowingBuffer(const CGrowingBuffer&) = delete;
  CGrowingBuffer& operator=(const CGrowingBuffer&) = delete;

  // Makes room for at least `count` elements. false when the allocation
  // fails; the old array then stays.
  bool reserve(int count) {
    if (count <= m_capacity) return true;
    T* data = new (std::nothrow) T[count];
    if (!data) return false;
    delete[] m_data;
    m_data = data;
    m_capacity = count;
    return true;
  }

  T* m_data;
  int m_capacity;
};
