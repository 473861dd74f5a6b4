// The FLAC container's big-endian bit reader: a 16-byte cache of four
// 32-bit words that it fills straight from the host's ISourceByteStream.
#pragma once

#include <cstdint>

#include "platform/dshow/host_interfaces.h"

// Every operation returns true on success and passes values out through its
// parameters; a failure leaves the reader wherever it stopped. The stream's
// own position always stands just behind the last cached byte. Not thread
// safe: one container thread at a time.
class CFlacBitReader {
 public:
  // The reader holds no reference: the container keeps the stream alive.
  explicit CFlacBitReader(ISourceByteStream* stream) : m_stream(stream) {}
  CFlacBitReader(const CFlacBitReader&) = delete;
  CFlacBitReader& operator=(const CFlacBitReader&) = delete;

  ISourceByteStream* stream() const { return m_stream; }

  // Brings more stream bytes in behind the cached ones. Fails when the cache
  // is full, a Read fails, or a Read comes back short before the stream's
  // end (the bytes it brought are kept either way).
  bool refill();
  // The next 1 to 32 bits, most significant first. Refills once when fewer
  // are cached; fails, consuming nothing, when still fewer are there.
  inline bool readBits(int n, uint32_t* value);
  // The next 1 to 32 bits without consuming them; refills like readBits.
  inline bool peekBits(int n, uint32_t* value);
  // readBits, keeping only the low n bits.
  bool readBitsMasked(int n, uint32_t* value);
  // 33 to 64 bits: the high n - 32 bits, then the low 32.
  bool readBits64(int n, uint64_t* value);
  // Counts 0 bits up to the next 1 bit and consumes that 1 too. Fails at the
  // end of the stream, on a stream error, or when more than `limit` 0 bits
  // come (a count that no valid stream holds).
  inline bool readUnary(uint32_t* count, uint32_t limit = 0xFFFFFFFFu);
  // A frame or sample number in FLAC's extended UTF-8 coding. An invalid
  // coding gives all ones, with success; a byte that cannot be read fails.
  // The bytes read (at most 7) go to `raw` when it is given.
  bool readUtf8UInt32(uint32_t* value, uint8_t* raw = nullptr, int* rawLength = nullptr);
  bool readUtf8UInt64(uint64_t* value, uint8_t* raw = nullptr, int* rawLength = nullptr);
  // Skips `count` Rice codes of parameter k: each a unary count (at most
  // `limit` zeros) and k more bits. The same as readUnary and skipBits for
  // each, faster over the cached words.
  bool skipRiceCodes(int count, int k, uint32_t limit);
  // Skips n bits; whole words beyond the cache are skipped with one Seek.
  // At the end of the stream a skip that runs short still succeeds, and
  // the next read fails.
  inline bool skipBits(uint32_t n);
  // Rounds up to the next byte boundary.
  void alignToByte();
  // The stream position of the byte that holds the next unread bit.
  bool tell(int64_t* position);
  // Empties the cache and seeks the stream.
  bool seek(int64_t position);
  // Empties the cache and reads exactly `count` bytes straight from the
  // stream; the callers use it right after seek or another readBytes.
  bool readBytes(void* destination, uint32_t count);
  // The bits that can be read without touching the stream.
  int availableBits() const {
    return ((m_words - m_consumedWords) * 4 + m_bytes) * 8 - m_consumedBits;
  }

 private:
  // readUnary once the fast path found no 1 bit in the current word.
  bool readUnarySlow(uint32_t* count, uint32_t limit);
  // The shared UTF-8 coding: up to `maxContinuation` continuation bytes.
  bool readUtf8(uint64_t* value, int maxContinuation, uint8_t* raw, int* rawLength);
  bool skipBitsSlow(uint32_t n);
  void emptyCache() { m_words = m_bytes = m_consumedWords = m_consumedBits = 0; }

  ISourceByteStream* m_stream;
  // Each word holds four consecutive stream bytes, the earliest in bits
  // 31-24; a partial word at the stream's end keeps its bytes at the top.
  uint32_t m_cache[4] = {0, 0, 0, 0};
  int m_capacity = 4;
  // Complete words cached, then 0 to 3 bytes of a partial word.
  int m_words = 0;
  int m_bytes = 0;
  // Words read, then bits read of the word at m_consumedWords.
  int m_consumedWords = 0;
  int m_consumedBits = 0;
};

inline bool CFlacBitReader::peekBits(int n, uint32_t* value) {
  if (availableBits() < n) {
    if (!refill() || availableBits() < n) return false;
  }
  const int b = m_consumedBits;
  const uint32_t word = m_cache[m_consumedWords];
  if (n < 32 - b) {
    *value = (word << b) >> (32 - n);
    return true;
  }
  const uint32_t high = b == 0 ? word : word & (0xFFFFFFFFu >> b);
  const int rest = n - (32 - b);
  *value = rest == 0 ? high : (high << rest) | (m_cache[m_consumedWords + 1] >> (32 - rest));
  return true;
}

inline bool CFlacBitReader::readBits(int n, uint32_t* value) {
  if (!peekBits(n, value)) return false;
  const int bits = m_consumedBits + n;
  m_consumedWords += bits >> 5;
  m_consumedBits = bits & 31;
  return true;
}

inline bool CFlacBitReader::readUnary(uint32_t* count, uint32_t limit) {
  // Fast path: the 1 bit lies in the unread part of the current complete word.
  if (m_consumedWords < m_words) {
    const uint32_t word = m_cache[m_consumedWords] << m_consumedBits;
    if (word != 0) {
      const int zeros = __builtin_clz(word);
      if (static_cast<uint32_t>(zeros) > limit) return false;
      *count = static_cast<uint32_t>(zeros);
      m_consumedBits += zeros + 1;
      if (m_consumedBits == 32) {
        ++m_consumedWords;
        m_consumedBits = 0;
      }
      return true;
    }
  }
  return readUnarySlow(count, limit);
}

inline bool CFlacBitReader::skipBits(uint32_t n) {
  const int available = availableBits();
  if (n > static_cast<uint32_t>(available)) return skipBitsSlow(n);
  const int bits = m_consumedBits + static_cast<int>(n);
  m_consumedWords += bits >> 5;
  m_consumedBits = bits & 31;
  return true;
}
