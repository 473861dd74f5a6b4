// Seeded byte mutations for robustness suites: bit flips, truncations,
// garbage, removed ranges, copied headers, and absurd or edge values
// written into the length and header fields a format names.
//
//   aktest::MutationTargets t;
//   t.recordStarts = frameStarts(base);      // where headers begin
//   t.headerBytes = 9;
//   t.fields = {{"frame_length", 30, 13, false, {0, 1, 7, 8191}},
//               {"sampling_index", 18, 4, false, {12, 13, 14, 15}}};
//   aktest::Mutator mutator(0x5EED);
//   for (int i = 0; i < 3000; ++i) {
//     const aktest::Bytes input = mutator.mutate(base, t);
//     ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace aktest {

// A deterministic generator: the raw engine output only, so every standard
// library gives the same sequence.
class Rng {
 public:
  explicit Rng(uint32_t seed) : m_engine(seed) {}
  uint32_t next() { return static_cast<uint32_t>(m_engine()); }
  // In [0, n) for n > 0 (uniform enough); 0 for n 0.
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  // `count` random bits, 0 to 64.
  uint64_t bits(int count);

 private:
  std::mt19937 m_engine;
};

// A field of every record (frame or chunk header) of a format: `bits` wide
// at `bitOffset` bits from the record's start, MSB first; or, with
// `littleEndian`, whole little-endian bytes (bitOffset and bits multiples
// of 8).
struct MutationField {
  const char* name;
  size_t bitOffset;
  int bits;
  bool littleEndian = false;
  // The format's edge values; absurdValues(bits) and random values are
  // written too.
  std::vector<uint64_t> values;
};

// Where a base input's structure lies, for the mutations aimed at it.
struct MutationTargets {
  std::vector<size_t> recordStarts;  // frame, page, chunk or box starts
  size_t headerBytes = 8;            // bytes of a record's header
  std::vector<MutationField> fields;
};

// 0, 1, the largest value of the width, its top bit alone, and the
// largest value below the top bit.
std::vector<uint64_t> absurdValues(int bits);

// Every point worth cutting an input at: `count` points spread over it and,
// for every record, its start, one byte in and its header's end.
std::vector<size_t> truncationPoints(size_t size, const std::vector<size_t>& recordStarts,
                                     size_t count);

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : m_rng(seed) {}
  Rng& rng() { return m_rng; }

  // One mutation, or two to four in one input a quarter of the time, each
  // of a kind picked at random (a field write counts once per field).
  Bytes mutate(const Bytes& base, const MutationTargets& targets = MutationTargets());

  // The single kinds. Aimed ones pick the first record 30% of the time,
  // else any record; offset 0 without records.
  void flipBits(Bytes* b, const MutationTargets& targets);
  void truncate(Bytes* b);
  // 1 to 64 bytes at a random point, a third of them header bytes.
  void insertGarbage(Bytes* b, const MutationTargets& targets);
  void eraseRange(Bytes* b);
  void writeField(Bytes* b, const MutationTargets& targets, const MutationField& field);
  // A record's header copied to a random point.
  void copyHeader(Bytes* b, const MutationTargets& targets);

 private:
  size_t someRecord(const MutationTargets& targets);
  Rng m_rng;
};

}  // namespace aktest
