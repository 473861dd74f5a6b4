// The partial sample frame buffer.
#include "encoders/partial_frame_buffer.h"

#include <cassert>
#include <cstring>
#include <new>

// Collects the pieces of one sample frame in an array exactly one frame long; it starts with one
// byte, so m_data is a real array before the first resize.
CPartialFrameBuffer::CPartialFrameBuffer() : m_data(new char[1]), m_capacity(1), m_fill(0) {}

CPartialFrameBuffer::~CPartialFrameBuffer() { delete[] m_data; }

int CPartialFrameBuffer::resize(int bytes) {
  if (bytes < 1) return -1;
  if (bytes == m_capacity) return 0;
  // Allocated before the old array is freed, so a failure changes nothing.
  char* data = new (std::nothrow) char[bytes];
  if (!data) return -1;
  delete[] m_data;
  m_data = data;
  m_capacity = bytes;
  return 0;
}

void CPartialFrameBuffer::append(int bytes, const void* src) {
  assert(bytes >= 0 && bytes <= m_capacity - m_fill);
  if (bytes <= 0) return;
  std::memcpy(m_data + m_fill, src, static_cast<size_t>(bytes));
  m_fill += bytes;
}
