// Data chunks.
#include "platform/valib/chunk.h"

#include <utility>

namespace valib {

// Switches a chunk between viewing bytes held elsewhere and owning a vector; the latest call
// decides where data points.
void Chunk::set(const Speakers& speakers_, const uint8_t* data_, size_t size_, bool sync_,
                int64_t time_, bool eos_) {
  m_storage.clear();
  speakers = speakers_;
  data = data_;
  // A null pointer forces the size to 0, whatever length came with it.
  size = data_ ? size_ : 0;
  sync = sync_;
  time = time_;
  eos = eos_;
}

void Chunk::assign(const Speakers& speakers_, const uint8_t* data_, size_t size_) {
  m_storage.assign(data_, data_ + (data_ ? size_ : 0));
  adopt(speakers_, std::move(m_storage));
}

void Chunk::adopt(const Speakers& speakers_, std::vector<uint8_t>&& bytes) {
  m_storage = std::move(bytes);
  speakers = speakers_;
  // Read after the move, so the pointer refers to the storage the chunk now owns.
  data = m_storage.data();
  size = m_storage.size();
  sync = false;
  time = 0;
  eos = false;
}

void Chunk::clear() {
  m_storage.clear();
  data = nullptr;
  size = 0;
  sync = false;
  time = 0;
  eos = false;
}

}  // namespace valib
