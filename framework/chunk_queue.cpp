// The chunk queue.
#include "framework/chunk_queue.h"

#include <cstring>
#include <new>

namespace {
const size_t kRingStep = 8;

template <typename Ring, typename Entry>
void pushGrowing(Ring& ring, const Entry& entry) {
  // A full boost ring overwrites its oldest entry on push_back, which here would lose queued bytes
  // or leak a pooled buffer, so the capacity grows by eight first. Growing keeps the entries.
  if (ring.full()) ring.set_capacity(ring.capacity() + kRingStep);
  ring.push_back(entry);
}
}  // namespace

CChunkQueue::CChunkQueue()
    : m_chunks(kRingStep), m_freeBuffers(kRingStep), m_size(0), m_readOffset(0) {}

CChunkQueue::~CChunkQueue() { clear(); }

int CChunkQueue::push(const void* data, int length) {
  if (!data || length < 0) return -1;
  char* buffer = nullptr;
  int capacity = 0;
  if (!m_freeBuffers.empty()) {
    FreeBuffer oldest = m_freeBuffers.front();
    if (oldest.capacity >= length) {
      buffer = oldest.data;
      capacity = oldest.capacity;
    } else {
      // Too small: replaced by one of exactly the new length.
      buffer = new (std::nothrow) char[length > 0 ? length : 1];
      if (!buffer) return -1;
      // The old buffer is freed only once its replacement exists, so a failed allocation leaves
      // both the pool and the queue as they were.
      delete[] oldest.data;
      capacity = length;
    }
    m_freeBuffers.pop_front();
  } else {
    buffer = new (std::nothrow) char[length > 0 ? length : 1];
    if (!buffer) return -1;
    capacity = length;
  }
  if (length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
  pushGrowing(m_chunks, Chunk{buffer, length, capacity});
  m_size += length;
  return length;
}

int CChunkQueue::read(void* dest, int length) {
  if (!dest || length < 0) return -1;
  char* out = static_cast<char*>(dest);
  int copied = 0;
  while (!m_chunks.empty()) {
    Chunk& front = m_chunks.front();
    const int left = front.length - m_readOffset;
    const int want = length - copied;
    // A chunk stays in front only while it has bytes left. With chunks of 5 and 3 bytes, a read of
    // 6 empties the first, takes 1 byte of the second and leaves m_readOffset at 1 and m_size at
    // 2.
    if (want < left) {
      std::memcpy(out + copied, front.data + m_readOffset, static_cast<size_t>(want));
      m_readOffset += want;
      m_size -= want;
      copied += want;
      break;
    }
    if (left > 0) std::memcpy(out + copied, front.data + m_readOffset, static_cast<size_t>(left));
    m_size -= left;
    m_readOffset = 0;
    // Ownership of the buffer passes to the pool before the chunk is popped; `front` stays valid
    // meanwhile because it is the other ring that may grow.
    pushGrowing(m_freeBuffers, FreeBuffer{front.data, front.capacity});
    m_chunks.pop_front();
    copied += left;
  }
  return copied;
}

void CChunkQueue::clear() {
  for (const Chunk& c : m_chunks) delete[] c.data;
  for (const FreeBuffer& b : m_freeBuffers) delete[] b.data;
  m_chunks.clear();
  m_freeBuffers.clear();
  m_size = 0;
  m_readOffset = 0;
}
