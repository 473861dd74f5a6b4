// The FLAC bit reader.
#include "splitters/flac/flac_bit_reader.h"

#include <cstring>

#include "platform/readers/endian.h"

// Serves big-endian bit reads from a 16-byte word cache, which refill compacts and tops up from
// the stream. Reads, unary counts and skips share one cursor, m_consumedWords and m_consumedBits,
// and call refill when the cached bits run out. The stream itself stands at or ahead of that
// cursor, so tell subtracts the unread bytes, while seek and readBytes throw the cache away and
// work on the stream directly.
bool CFlacBitReader::refill() {
  if (m_consumedWords > 0) {
    // A partial word moves along with the unread whole words. m_consumedBits stays as it is, since
    // the word it refers to becomes word 0.
    const int keep = m_words - m_consumedWords + (m_bytes > 0 ? 1 : 0);
    std::memmove(m_cache, m_cache + m_consumedWords, static_cast<size_t>(keep) * 4);
    m_words -= m_consumedWords;
    m_consumedWords = 0;
  }
  const int free = (m_capacity - m_words) * 4 - m_bytes;
  if (free == 0) return false;

  uint8_t bytes[16];
  ULONG got = 0;
  const HRESULT hr = m_stream->Read(bytes, static_cast<ULONG>(free), &got);
  if (hr != S_OK) got = 0;
  if (got > static_cast<ULONG>(free)) got = static_cast<ULONG>(free);
  // The bytes join the cache even when the refill fails, so that the
  // stream's position stays just behind the cached bytes: the partial
  // word's bytes first, then whole words, then a new partial word whose
  // unused low bytes stay zero.
  int at = m_words * 4 + m_bytes;
  ULONG i = 0;
  for (; i < got && (at & 3) != 0; ++i, ++at) {
    // Byte 5 of the cache is the second byte of word 1, so its shift is 24 - 8 = 16.
    const int shift = 24 - 8 * (at & 3);
    uint32_t& word = m_cache[at >> 2];
    word = (word & ~(0xFFu << shift)) | static_cast<uint32_t>(bytes[i]) << shift;
  }
  for (; i + 4 <= got; i += 4, at += 4) m_cache[at >> 2] = readBE32(bytes + i);
  if (i < got) {
    // `at` stands at a word's start here.
    uint32_t word = 0;
    for (int shift = 24; i < got; ++i, shift -= 8) word |= static_cast<uint32_t>(bytes[i]) << shift;
    m_cache[at >> 2] = word;
  }
  const int total = m_bytes + static_cast<int>(got);
  m_words += total / 4;
  m_bytes = total % 4;
  if (hr != S_OK) return false;
  if (got < static_cast<ULONG>(free)) {
    // A short read is accepted only at the end of the stream.
    bool end = false;
    if (m_stream->IsEndOfStream(&end) != S_OK || !end) return false;
  }
  return true;
}

bool CFlacBitReader::readBitsMasked(int n, uint32_t* value) {
  uint32_t v = 0;
  if (!readBits(n, &v)) return false;
  *value = n >= 32 ? v : v & ((1u << n) - 1);
  return true;
}

// The lower bound keeps the high part at one bit or more. When the low part cannot be read, the
// high bits are already consumed.
bool CFlacBitReader::readBits64(int n, uint64_t* value) {
  if (n < 33 || n > 64) return false;
  uint32_t high = 0, low = 0;
  if (!readBits(n - 32, &high) || !readBits(32, &low)) return false;
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool CFlacBitReader::readUnarySlow(uint32_t* count, uint32_t limit) {
  // 64 bits wide, so that the count can pass the largest 32-bit limit without wrapping.
  uint64_t zeros = 0;
  for (;;) {
    while (m_consumedWords < m_words) {
      const uint32_t word = m_cache[m_consumedWords] << m_consumedBits;
      if (word != 0) {
        const int leading = __builtin_clz(word);
        zeros += static_cast<uint64_t>(leading);
        if (zeros > limit) return false;
        m_consumedBits += leading + 1;
        if (m_consumedBits == 32) {
          ++m_consumedWords;
          m_consumedBits = 0;
        }
        *count = static_cast<uint32_t>(zeros);
        return true;
      }
      // The unread bits of this word are zeros. Five left here and a next word of 0x10000000,
      // which starts with three, add up to 8.
      zeros += static_cast<uint64_t>(32 - m_consumedBits);
      ++m_consumedWords;
      m_consumedBits = 0;
      if (zeros > limit) return false;
    }
    if (m_bytes > 0) {
      // The partial word's unused low bytes are zero.
      const int valid = 8 * m_bytes - m_consumedBits;
      const uint32_t word = m_cache[m_words] << m_consumedBits;
      if (valid > 0 && word != 0) {
        const int leading = __builtin_clz(word);
        zeros += static_cast<uint64_t>(leading);
        if (zeros > limit) return false;
        // A partial word holds at most 24 bits, so the cursor cannot reach 32 and needs no carry.
        m_consumedBits += leading + 1;
        *count = static_cast<uint32_t>(zeros);
        return true;
      }
      zeros += static_cast<uint64_t>(valid > 0 ? valid : 0);
      // Puts the cursor where refill places its next byte.
      m_consumedBits = 8 * m_bytes;
      if (zeros > limit) return false;
    }
    // At the stream's end refill succeeds without bringing bytes; an unchanged bit count is what
    // ends the loop then.
    const int before = availableBits();
    if (!refill() || availableBits() == before) return false;
  }
}

bool CFlacBitReader::skipRiceCodes(int count, int k, uint32_t limit) {
  while (count > 0) {
    // Codes that lie wholly in the cached bits go through a 64-bit window
    // over two words, the bits behind the last cached byte masked off.
    const int total = 32 * m_words + 8 * m_bytes;
    int p = 32 * m_consumedWords + m_consumedBits;
    for (;;) {
      const int valid = total - p;
      if (valid <= 0) break;
      const int word = p >> 5, shift = p & 31;
      uint64_t window = static_cast<uint64_t>(m_cache[word]) << 32;
      if (word + 1 < m_capacity) window |= m_cache[word + 1];
      window <<= shift;
      int bits = valid < 64 - shift ? valid : 64 - shift;
      window &= ~uint64_t(0) << (64 - bits);
      const int start = p;
      while (count > 0 && window != 0) {
        const int zeros = __builtin_clzll(window);
        // For k = 4 the code 0001xxxx has three zeros and takes 3 + 1 + 4 = 8 bits.
        const int n = zeros + 1 + k;
        if (n > bits) break;
        if (static_cast<uint32_t>(zeros) > limit) return false;
        window = n < 64 ? window << n : 0;
        bits -= n;
        p += n;
        --count;
      }
      // Done, or a fresh window that holds no whole code.
      if (count == 0 || p == start) break;
    }
    // readUnary and skipBits work on the members, so the local position goes back before they run.
    m_consumedWords = p >> 5;
    m_consumedBits = p & 31;
    if (count == 0) return true;
    // A code that reaches past the cache.
    uint32_t zeros = 0;
    if (!readUnary(&zeros, limit)) return false;
    if (k > 0 && !skipBits(static_cast<uint32_t>(k))) return false;
    --count;
  }
  return true;
}

bool CFlacBitReader::readUtf8(uint64_t* value, int maxContinuation, uint8_t* raw,
                              int* rawLength) {
  int length = 0;
  uint32_t x = 0;
  const uint64_t invalid = ~uint64_t(0);
  if (!readBits(8, &x)) return false;
  if (raw) raw[length] = static_cast<uint8_t>(x);
  ++length;
  uint64_t v = 0;
  int continuation = 0;
  if (x < 0x80) {
    v = x;
  } else if (!(x & 0x20)) {
    v = x & 0x1F, continuation = 1;
  } else if (!(x & 0x10)) {
    v = x & 0x0F, continuation = 2;
  } else if (!(x & 0x08)) {
    v = x & 0x07, continuation = 3;
  } else if (!(x & 0x04)) {
    v = x & 0x03, continuation = 4;
  } else if (!(x & 0x02)) {
    v = x & 0x01, continuation = 5;
  } else if (x == 0xFE && maxContinuation >= 6) {
    // The 0xFE lead byte carries no value bits; six continuation bytes bring 36.
    v = 0, continuation = 6;
  } else {
    v = invalid;
  }
  for (int i = 0; i < continuation; ++i) {
    if (!readBits(8, &x)) return false;
    if (raw) raw[length] = static_cast<uint8_t>(x);
    ++length;
    if ((x & 0xC0) != 0x80) {
      v = invalid;
      break;
    }
    // 0xC4 0x80 starts with v = 4 and ends as 4 << 6 = 256.
    v = (v << 6) | (x & 0x3F);
  }
  if (rawLength) *rawLength = length;
  *value = v;
  return true;
}

// One bit from the lead byte and five times six make 31, so a valid value cannot be mistaken for
// all ones.
bool CFlacBitReader::readUtf8UInt32(uint32_t* value, uint8_t* raw, int* rawLength) {
  uint64_t v = 0;
  if (!readUtf8(&v, 5, raw, rawLength)) return false;
  *value = v == ~uint64_t(0) ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return true;
}

bool CFlacBitReader::readUtf8UInt64(uint64_t* value, uint8_t* raw, int* rawLength) {
  return readUtf8(value, 6, raw, rawLength);
}

bool CFlacBitReader::skipBitsSlow(uint32_t n) {
  // With 40 bits cached, skipping 210 leaves 170: five words, or 20 bytes, by Seek and 10 bits
  // after the refill.
  const uint32_t rest = n - static_cast<uint32_t>(availableBits());
  if (rest / 32 > 0) {
    LONGLONG position = 0;
    if (m_stream->GetPosition(&position) != S_OK) return false;
    if (m_stream->Seek(position + 4 * static_cast<LONGLONG>(rest / 32)) != S_OK) return false;
  }
  // Marks the cache as read, since its bytes lie before the new position. A partial word stays,
  // and refill appends behind its spent bits.
  m_consumedWords = m_words;
  m_consumedBits = 8 * m_bytes;
  if (!refill()) return false;
  // At the stream's end fewer bits may have come: the next read fails.
  const int wanted = static_cast<int>(rest % 32);
  if (availableBits() < wanted) {
    m_consumedWords = m_words;
    m_consumedBits = 8 * m_bytes;
    return true;
  }
  const int bits = m_consumedBits + wanted;
  m_consumedWords += bits >> 5;
  m_consumedBits = bits & 31;
  return true;
}

void CFlacBitReader::alignToByte() {
  m_consumedBits = (m_consumedBits + 7) & ~7;
  if (m_consumedBits == 32) {
    ++m_consumedWords;
    m_consumedBits = 0;
  }
}

bool CFlacBitReader::tell(int64_t* position) {
  LONGLONG p = 0;
  if (m_stream->GetPosition(&p) != S_OK) return false;
  // The division rounds down, so a byte read in part still counts as unread: 12 bits into a single
  // cached word leaves 3 bytes.
  const int unread = (m_words - m_consumedWords) * 4 - m_consumedBits / 8 + m_bytes;
  *position = p - unread;
  return true;
}

bool CFlacBitReader::seek(int64_t position) {
  emptyCache();
  return m_stream->Seek(position) == S_OK;
}

bool CFlacBitReader::readBytes(void* destination, uint32_t count) {
  // Unread cached bytes are lost, as the read starts at the stream's own position and not at the
  // cursor.
  emptyCache();
  if (count == 0) return true;
  ULONG got = 0;
  return m_stream->Read(destination, count, &got) == S_OK && got == count;
}
