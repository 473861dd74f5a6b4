// Seeded byte mutations.
#include "tests/support/mutations.h"

#include <algorithm>

namespace aktest {

// A positive count uses up two engine draws, even for a width that one would cover, while a count
// of 0 or less uses none, so changing this shifts every later choice made from the same seed.
uint64_t Rng::bits(int count) {
  if (count <= 0) return 0;
  const uint64_t v = (static_cast<uint64_t>(next()) << 32) | next();
  // A count of 13 keeps the low 13 bits through the mask 0x1FFF. From 64 on, the value is returned
  // whole, because shifting a 64-bit one by 64 is undefined.
  return count >= 64 ? v : v & ((1ULL << count) - 1);
}

std::vector<uint64_t> absurdValues(int bits) {
  if (bits <= 0) return {0};
  const uint64_t largest = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
  const uint64_t top = 1ULL << (bits - 1);
  std::vector<uint64_t> values = {0, 1, largest, top, top - 1};
  std::sort(values.begin(), values.end());
  // Narrow widths make the five values coincide, and unique only drops neighbours, hence the sort
  // first. Width 8 gives 0, 1, 127, 128, 255; width 1 leaves just 0 and 1.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::vector<size_t> truncationPoints(size_t size, const std::vector<size_t>& recordStarts,
                                     size_t count) {
  std::vector<size_t> points;
  // The spread points begin at 0 and stay below size: size 100 with count 4 gives 0, 25, 50, 75.
  // The size test leaves an empty input without points.
  for (size_t i = 0; i < count && size > 0; ++i) points.push_back(size * i / count);
  for (size_t start : recordStarts)
    for (size_t at : {start, start + 1, start + 7, start + 9})
      if (at < size) points.push_back(at);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// The offset belongs to the base input, not to the bytes as earlier steps left them, so callers
// that index with it check it against the current size.
size_t Mutator::someRecord(const MutationTargets& targets) {
  if (targets.recordStarts.empty() || m_rng.chance(30))
    return targets.recordStarts.empty() ? 0 : targets.recordStarts.front();
  // This draw covers the first record too, so with four records it comes up 47.5% of the time: 30%
  // plus a quarter of the remaining 70%.
  return targets.recordStarts[m_rng.below(targets.recordStarts.size())];
}

Bytes Mutator::mutate(const Bytes& base, const MutationTargets& targets) {
  Bytes f = base;
  const int steps = m_rng.chance(25) ? 2 + static_cast<int>(m_rng.below(3)) : 1;
  // Steps build on each other: a later one works on bytes that an earlier one may have shortened
  // or shifted.
  for (int step = 0; step < steps; ++step) {
    // Kinds 0 to 4 are the general mutations and each further number stands for one field. With
    // two fields the range is 0 to 6, and 5 and 6 select fields 0 and 1.
    const size_t kind = m_rng.below(5 + targets.fields.size());
    switch (kind) {
      case 0:
        flipBits(&f, targets);
        break;
      case 1:
        truncate(&f);
        break;
      case 2:
        insertGarbage(&f, targets);
        break;
      case 3:
        eraseRange(&f);
        break;
      case 4:
        copyHeader(&f, targets);
        break;
      default:
        writeField(&f, targets, targets.fields[kind - 5]);
        break;
    }
  }
  return f;
}

void Mutator::flipBits(Bytes* b, const MutationTargets& targets) {
  const int flips = 1 + static_cast<int>(m_rng.below(16));
  for (int i = 0; i < flips && !b->empty(); ++i) {
    // Half the flips aim at a record, from its first byte to the one just after its header. An
    // aimed offset past the end is dropped, so fewer bits than `flips` may change.
    const size_t at = m_rng.chance(50) ? someRecord(targets) + m_rng.below(targets.headerBytes + 1)
                                       : m_rng.below(b->size());
    if (at < b->size()) (*b)[at] ^= static_cast<BYTE>(1u << m_rng.below(8));
  }
}

// The new size runs from 0 to the current size inclusive, so the result can be empty or unchanged.
void Mutator::truncate(Bytes* b) { b->resize(m_rng.below(b->size() + 1)); }

void Mutator::insertGarbage(Bytes* b, const MutationTargets& targets) {
  const size_t at = m_rng.below(b->size() + 1);
  // The garbage is completed before it is inserted, so the header bytes it borrows are read at
  // offsets the insertion has not yet moved.
  Bytes garbage(1 + m_rng.below(64));
  for (BYTE& g : garbage) {
    if (m_rng.chance(30)) {
      // A header's byte (a sync byte at times), else 0xFF.
      const size_t from = targets.recordStarts.empty()
                              ? b->size()
                              : someRecord(targets) + m_rng.below(targets.headerBytes);
      g = from < b->size() ? (*b)[from] : 0xFF;
    } else {
      g = static_cast<BYTE>(m_rng.next());
    }
  }
  b->insert(b->begin() + static_cast<std::ptrdiff_t>(at), garbage.begin(), garbage.end());
}

void Mutator::eraseRange(Bytes* b) {
  if (b->empty()) return;
  const size_t at = m_rng.below(b->size());
  // The count stops at the end of the buffer and at 400 bytes: erasing at 900 of 1000 removes 1 to
  // 100.
  const size_t count = 1 + m_rng.below(std::min<size_t>(b->size() - at, 400));
  b->erase(b->begin() + static_cast<std::ptrdiff_t>(at),
           b->begin() + static_cast<std::ptrdiff_t>(at + count));
}

void Mutator::writeField(Bytes* b, const MutationTargets& targets, const MutationField& field) {
  std::vector<uint64_t> values = field.values;
  const std::vector<uint64_t> absurd = absurdValues(field.bits);
  values.insert(values.end(), absurd.begin(), absurd.end());
  // The one index past the list means a random value. A 13-bit field with the edge values 0, 1, 7,
  // 8191 gets five more (0, 1, 4095, 4096, 8191), so pick is 0 to 9 and 9 is random; values in
  // both lists are twice as likely.
  const size_t pick = m_rng.below(values.size() + 1);
  const uint64_t value = pick < values.size() ? values[pick] : m_rng.bits(field.bits);
  const size_t at = someRecord(targets);
  if (field.littleEndian)
    patchLE(b, at + field.bitOffset / 8, value, field.bits / 8);
  else
    patchBits(b, at, field.bitOffset, field.bits, value);
}

void Mutator::copyHeader(Bytes* b, const MutationTargets& targets) {
  const size_t from = someRecord(targets);
  const size_t length = std::max<size_t>(targets.headerBytes, 1);
  // A header that no longer fits in the shortened buffer leaves the bytes as they are.
  if (from + length > b->size()) return;
  // The header goes through its own buffer because a vector's insert must not take its source
  // range from the same vector.
  const Bytes header(b->begin() + static_cast<std::ptrdiff_t>(from),
                     b->begin() + static_cast<std::ptrdiff_t>(from + length));
  const size_t at = m_rng.below(b->size() + 1);
  b->insert(b->begin() + static_cast<std::ptrdiff_t>(at), header.begin(), header.end());
}

}  // namespace aktest
