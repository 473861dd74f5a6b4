// Building byte arrays for hand-made inputs: a writer of big- and
// little-endian fields and four-character codes, an MSB-first bit writer
// for packed headers, and patches of a field at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace aktest {

using Bytes = std::vector<BYTE>;

// Appends fields to a byte array. Values wider than the field keep their
// low bits.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(Bytes start) : m_bytes(std::move(start)) {}

  ByteWriter& u8(uint64_t v);
  ByteWriter& be16(uint64_t v) { return be(v, 2); }
  ByteWriter& be24(uint64_t v) { return be(v, 3); }
  ByteWriter& be32(uint64_t v) { return be(v, 4); }
  ByteWriter& be64(uint64_t v) { return be(v, 8); }
  ByteWriter& le16(uint64_t v) { return le(v, 2); }
  ByteWriter& le24(uint64_t v) { return le(v, 3); }
  ByteWriter& le32(uint64_t v) { return le(v, 4); }
  ByteWriter& le64(uint64_t v) { return le(v, 8); }
  // `width` bytes, most significant first / least significant first.
  ByteWriter& be(uint64_t v, int width);
  ByteWriter& le(uint64_t v, int width);
  // Exactly four characters ("RIFF", "fLaC"); shorter codes are padded
  // with spaces.
  ByteWriter& fourcc(const char* code);
  // The characters of the text, without a terminator.
  ByteWriter& text(const std::string& s);
  ByteWriter& bytes(const Bytes& b);
  ByteWriter& bytes(const void* data, size_t size);
  ByteWriter& fill(size_t count, BYTE value = 0);

  size_t size() const { return m_bytes.size(); }
  const Bytes& data() const { return m_bytes; }
  Bytes take() { return std::move(m_bytes); }
  // Rewrites a field already written (a length known only later), through
  // the patches below.
  ByteWriter& patchBE(size_t at, uint64_t v, int width);
  ByteWriter& patchLE(size_t at, uint64_t v, int width);

 private:
  Bytes m_bytes;
};

// Writes bit fields MSB first, as ADTS, FLAC, AC-3 and DTS headers pack
// them; the last byte is padded with zero bits.
class BitWriter {
 public:
  // The low `count` bits of `v`, 0 to 64 of them.
  BitWriter& bits(int count, uint64_t v);
  BitWriter& flag(bool set) { return bits(1, set ? 1 : 0); }
  // Zero bits up to the next byte boundary.
  BitWriter& align();
  size_t bitCount() const { return m_bitCount; }
  // The bytes so far, the last one padded.
  Bytes bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  size_t m_bitCount = 0;
};

// Field patches inside an existing array. Each writes nothing and answers
// false when the field does not lie wholly inside the array.
bool patchBE(Bytes* bytes, size_t at, uint64_t v, int width);
bool patchLE(Bytes* bytes, size_t at, uint64_t v, int width);
// `count` bits (up to 64) starting `bitOffset` bits into the byte at `at`,
// numbered MSB first: the ADTS frame length is patchBits(&f, start, 30, 13, n).
bool patchBits(Bytes* bytes, size_t at, size_t bitOffset, int count, uint64_t v);
// The field read back the same way; 0 when it lies outside.
uint64_t readBits(const Bytes& bytes, size_t at, size_t bitOffset, int count);

// The array of the four characters of a code.
Bytes fourccBytes(const char* code);
// `a` followed by `b`.
Bytes concat(const Bytes& a, const Bytes& b);
void append(Bytes* to, const Bytes& b);

}  // namespace aktest
