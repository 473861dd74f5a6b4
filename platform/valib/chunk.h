// Data chunks of the DTS/AC-3 kit: a speaker description with a span of
// bytes, a sync flag with a time, and an end-of-stream flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/valib/speakers.h"

namespace valib {

struct Chunk {
  // Points the chunk at `size` bytes the caller keeps alive.
  void set(const Speakers& speakers, const uint8_t* data, size_t size, bool sync = false,
           int64_t time = 0, bool eos = false);
  // Copies `size` bytes into the chunk's own storage and points at them.
  void assign(const Speakers& speakers, const uint8_t* data, size_t size);
  // Takes `bytes` as the chunk's own storage.
  void adopt(const Speakers& speakers, std::vector<uint8_t>&& bytes);
  // No data, no flags; the speaker description stays.
  void clear();
  bool empty() const { return size == 0 && !eos; }

  Speakers speakers;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool sync = false;
  int64_t time = 0;
  bool eos = false;

 private:
  std::vector<uint8_t> m_storage;
};

}  // namespace valib
