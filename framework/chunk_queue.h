// A first-in first-out queue of byte chunks that recycles chunk buffers, so
// steady streaming allocates nothing once the pool is warm. Takes no lock.
#pragma once

#include <boost/circular_buffer.hpp>

class CChunkQueue {
 public:
  CChunkQueue();
  ~CChunkQueue();
  CChunkQueue(const CChunkQueue&) = delete;
  CChunkQueue& operator=(const CChunkQueue&) = delete;

  // Queues a copy of the bytes; -1 (nothing queued) for NULL data, a
  // negative length or a failed allocation, else `length`.
  int push(const void* data, int length);
  // Copies up to `length` bytes from the front; -1 for NULL dest or a
  // negative length, else the number copied.
  int read(void* dest, int length);
  int size() const { return m_size; }
  void clear();

  size_t chunkCount() const { return m_chunks.size(); }
  size_t chunkRoom() const { return m_chunks.capacity(); }
  size_t pooledCount() const { return m_freeBuffers.size(); }

 private:
  struct Chunk {
    char* data;
    int length;
    int capacity;
  };
  struct FreeBuffer {
    char* data;
    int capacity;
  };

  boost::circular_buffer<Chunk> m_chunks;
  boost::circular_buffer<FreeBuffer> m_freeBuffers;
  int m_size;
  int m_readOffset;
};
