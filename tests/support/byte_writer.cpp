// Byte and bit writers for hand-made inputs.
#include "tests/support/byte_writer.h"

#include <cstring>

namespace aktest {

// Fields are appended by shifting a value out byte by byte or bit by bit, and the append calls
// return the writer so that they chain. Later corrections go through the free patch functions,
// which check the whole range before they touch a byte. The bit patch and the bit reader number
// bits alike, from the top of the first byte, so a patched field reads back unchanged.
ByteWriter& ByteWriter::u8(uint64_t v) { return be(v, 1); }

ByteWriter& ByteWriter::be(uint64_t v, int width) {
  // be(0x1234, 2) appends 0x12, then 0x34. The width may be at most 8, since a shift by 64 bits or
  // more is undefined.
  for (int i = width - 1; i >= 0; --i) m_bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  return *this;
}

ByteWriter& ByteWriter::le(uint64_t v, int width) {
  for (int i = 0; i < width; ++i) m_bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  return *this;
}

ByteWriter& ByteWriter::fourcc(const char* code) { return bytes(fourccBytes(code)); }

ByteWriter& ByteWriter::text(const std::string& s) { return bytes(s.data(), s.size()); }

ByteWriter& ByteWriter::bytes(const Bytes& b) {
  m_bytes.insert(m_bytes.end(), b.begin(), b.end());
  return *this;
}

ByteWriter& ByteWriter::bytes(const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  m_bytes.insert(m_bytes.end(), p, p + size);
  return *this;
}

ByteWriter& ByteWriter::fill(size_t count, BYTE value) {
  m_bytes.insert(m_bytes.end(), count, value);
  return *this;
}

ByteWriter& ByteWriter::patchBE(size_t at, uint64_t v, int width) {
  // Qualified, because the member of the same name hides the free function. Its result is not
  // passed on, so a caller who needs to know must call it directly.
  aktest::patchBE(&m_bytes, at, v, width);
  return *this;
}

ByteWriter& ByteWriter::patchLE(size_t at, uint64_t v, int width) {
  aktest::patchLE(&m_bytes, at, v, width);
  return *this;
}

BitWriter& BitWriter::bits(int count, uint64_t v) {
  for (int i = count - 1; i >= 0; --i) {
    // A byte is added when its first bit arrives, so bits(3, 5) gives one byte, 0xA0.
    if (m_bitCount % 8 == 0) m_bytes.push_back(0);
    if ((v >> i) & 1) m_bytes.back() |= static_cast<BYTE>(0x80u >> (m_bitCount % 8));
    ++m_bitCount;
  }
  return *this;
}

BitWriter& BitWriter::align() {
  // Only the count moves, say from 13 to 16; the skipped bits are zero already because bytes are
  // added as 0.
  if (m_bitCount % 8) m_bitCount += 8 - m_bitCount % 8;
  return *this;
}

namespace {
bool fits(const Bytes& bytes, size_t at, size_t length) {
  // Subtracting after the first test avoids at + length, which could wrap around for huge values.
  return at <= bytes.size() && length <= bytes.size() - at;
}
}  // namespace

bool patchBE(Bytes* bytes, size_t at, uint64_t v, int width) {
  // The sign is tested before the cast, which would turn a negative width into a huge one.
  if (width < 0 || !fits(*bytes, at, static_cast<size_t>(width))) return false;
  for (int i = 0; i < width; ++i)
    (*bytes)[at + static_cast<size_t>(i)] = static_cast<BYTE>(v >> (8 * (width - 1 - i)));
  return true;
}

bool patchLE(Bytes* bytes, size_t at, uint64_t v, int width) {
  if (width < 0 || !fits(*bytes, at, static_cast<size_t>(width))) return false;
  for (int i = 0; i < width; ++i)
    (*bytes)[at + static_cast<size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
  return true;
}

bool patchBits(Bytes* bytes, size_t at, size_t bitOffset, int count, uint64_t v) {
  if (count < 0 || count > 64) return false;
  const size_t lastBit = bitOffset + static_cast<size_t>(count);
  // Rounded up to whole bytes: offset 30 with 13 bits ends at bit 43 and needs 6 bytes.
  if (!fits(*bytes, at, (lastBit + 7) / 8)) return false;
  for (int i = 0; i < count; ++i) {
    const size_t bit = bitOffset + static_cast<size_t>(i);
    BYTE& b = (*bytes)[at + bit / 8];
    const BYTE mask = static_cast<BYTE>(0x80u >> (bit % 8));
    // Zero bits are cleared as well as ones set, so the old field is replaced while its neighbours
    // stay.
    if ((v >> (count - 1 - i)) & 1)
      b |= mask;
    else
      b &= static_cast<BYTE>(~mask);
  }
  return true;
}

uint64_t readBits(const Bytes& bytes, size_t at, size_t bitOffset, int count) {
  if (count < 0 || count > 64) return 0;
  if (!fits(bytes, at, (bitOffset + static_cast<size_t>(count) + 7) / 8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    const size_t bit = bitOffset + static_cast<size_t>(i);
    v = (v << 1) | ((bytes[at + bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

Bytes fourccBytes(const char* code) {
  Bytes b(4, ' ');
  // Stops at the terminator, so a shorter code keeps the spaces it was filled with.
  for (size_t i = 0; i < 4 && code[i]; ++i) b[i] = static_cast<BYTE>(code[i]);
  return b;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  append(&out, b);
  return out;
}

// The two arrays must be different objects, as a vector cannot insert a range of its own elements.
void append(Bytes* to, const Bytes& b) { to->insert(to->end(), b.begin(), b.end()); }

}  // namespace aktest
