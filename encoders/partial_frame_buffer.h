// The bytes of one incomplete sample frame, held between two Encode calls.
#pragma once

class CPartialFrameBuffer {
 public:
  CPartialFrameBuffer();
  ~CPartialFrameBuffer();
  CPartialFrameBuffer(const CPartialFrameBuffer&) = delete;
  CPartialFrameBuffer& operator=(const CPartialFrameBuffer&) = delete;

  // Makes the array `bytes` long, dropping its bytes unless the size stays;
  // m_fill is kept. -1 for a size below 1 (or a failed allocation), else 0.
  int resize(int bytes);
  // Copies `bytes` behind the held ones; the caller keeps m_fill + bytes
  // within m_capacity.
  void append(int bytes, const void* src);
  // The bytes still missing to complete the frame.
  int missing() const { return m_capacity - m_fill; }

  char* m_data;
  int m_capacity;
  int m_fill;
};
