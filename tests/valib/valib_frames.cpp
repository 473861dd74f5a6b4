// Hand-made frames for the kit's suites.
#include "tests/valib/valib_frames.h"

#include <algorithm>
#include <string>

namespace valibtest {

namespace {

// Consecutive pattern bytes differ by 37, which never pairs the bytes of
// a sync word.
void fillPattern(Bytes& bytes, size_t from, unsigned seed) {
  // Since 37 is odd, the pattern repeats only after 256 bytes. With seed 1, byte 7 is 8 * 37 =
  // 296, stored as 40.
  for (size_t i = from; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i + seed) * 37);
}

// Collects header fields bit by bit, highest bit first, as one character per bit. put(5, 3) adds
// "101", and bytes() turns that into 0xA0, filling the last byte with zero bits.
class BitWriter {
 public:
  // Bits of `value` above `count` are dropped silently.
  void put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) m_bits.push_back(((value >> i) & 1) ? '1' : '0');
  }
  Bytes bytes() const {
    Bytes out((m_bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < m_bits.size(); ++i)
      if (m_bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  std::string m_bits;
};

// Frame size in bytes for a size code from 0 to 37, two codes for each bit rate. A frame is 1536
// samples, which at 48 kHz is 4 bytes per kbit/s: code 30 means 448, so 1792 bytes.
int ac3Bytes(int fscod, int frmsizecod) {
  static const int kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                 192, 224, 256, 320, 384, 448, 512, 576, 640};
  static const int kWords44[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                   417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
  const int i = frmsizecod / 2;
  if (fscod == 0) return kRates[i] * 4;
  // At 44.1 kHz the size is not a whole number of words, and the odd code is one word longer: code
  // 30 gives 1950 bytes, code 31 gives 1952.
  if (fscod == 1) return (kWords44[i] + (frmsizecod & 1)) * 2;
  return kRates[i] * 6;
}

}  // namespace

Bytes pattern(size_t count, unsigned seed) {
  Bytes bytes(count);
  fillPattern(bytes, 0, seed);
  return bytes;
}

Bytes ac3Frame(int fscod, int frmsizecod, int acmod, bool lfe, int bsid) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(0x1234, 16);  // crc1
  w.put(static_cast<unsigned>(fscod), 2);
  w.put(static_cast<unsigned>(frmsizecod), 6);
  w.put(static_cast<unsigned>(bsid), 5);
  w.put(0, 3);  // bsmod
  w.put(static_cast<unsigned>(acmod), 3);
  // The mix fields exist only in some modes: centre level with a centre beside other front
  // channels, surround level with surrounds, and the Dolby Surround field in plain stereo. They
  // shift the LFE bit, so a reader must skip them correctly.
  if ((acmod & 1) && acmod != 1) w.put(1, 2);
  if (acmod & 4) w.put(1, 2);
  if (acmod == 2) w.put(0, 2);
  w.put(lfe ? 1 : 0, 1);
  // Comes to 52 to 56 bits depending on the mode, so 7 bytes in each case; the pattern starts
  // after them.
  Bytes header = w.bytes();
  Bytes frame(static_cast<size_t>(ac3Bytes(fscod & 3, frmsizecod)));
  fillPattern(frame, header.size(), 1);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

Bytes eac3Frame(int words, int fscod, int numblkscod, int acmod, bool lfe, int strmtyp,
                int substreamid) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(static_cast<unsigned>(strmtyp), 2);
  w.put(static_cast<unsigned>(substreamid), 3);
  // The field holds the size in 16-bit words minus one, so 11 bits cover 1 to 2048 words. The
  // frame needs at least 3 words to hold the 6-byte header.
  w.put(static_cast<unsigned>(words - 1), 11);
  w.put(static_cast<unsigned>(fscod), 2);
  w.put(static_cast<unsigned>(numblkscod), 2);
  w.put(static_cast<unsigned>(acmod), 3);
  w.put(lfe ? 1 : 0, 1);
  // Begins at bit 40, the same place as in an AC-3 frame, which lets a reader tell the two apart
  // before parsing the rest.
  w.put(16, 5);  // bsid
  Bytes header = w.bytes();
  Bytes frame(static_cast<size_t>(words) * 2);
  fillPattern(frame, header.size(), 2);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

// Both counts are stored minus one: 32 blocks are written as 31. The fields take 87 bits, so
// `bytes` must be at least 11 for the header to fit.
Bytes dtsFrame(int bytes, int blocks, int amode, int sfreq, int lff) {
  BitWriter w;
  w.put(0x7FFE8001u, 32);
  w.put(1, 1);   // normal frame
  w.put(31, 5);  // no deficit samples
  w.put(0, 1);   // no CRC
  w.put(static_cast<unsigned>(blocks - 1), 7);
  w.put(static_cast<unsigned>(bytes - 1), 14);
  w.put(static_cast<unsigned>(amode), 6);
  w.put(static_cast<unsigned>(sfreq), 4);
  w.put(24, 5);  // bit rate
  w.put(0, 9);   // MIX ... EXT_AUDIO
  w.put(1, 1);   // ASPF
  w.put(static_cast<unsigned>(lff), 2);
  Bytes header = w.bytes();
  Bytes frame(static_cast<size_t>(bytes));
  fillPattern(frame, header.size(), 3);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

// Repacks a big-endian stream. The 14-bit forms spread the bits over words that carry 14 each, and
// the little-endian forms swap each byte pair at the end. Zeros fill the last word.
Bytes toForm(const Bytes& be, Form form) {
  Bytes out;
  if (form == Form::kBe16 || form == Form::kLe16) {
    out = be;
    if (out.size() % 2) out.push_back(0);
  } else {
    std::string bits;
    for (uint8_t b : be)
      for (int i = 7; i >= 0; --i) bits.push_back(((b >> i) & 1) ? '1' : '0');
    while (bits.size() % 14) bits.push_back('0');
    for (size_t i = 0; i < bits.size(); i += 14) {
      unsigned word = 0;
      for (size_t j = 0; j < 14; ++j) word = (word << 1) | (bits[i + j] == '1');
      // Copies the sign bit into the two spare bits. The sync 7FFE8001 thus starts as 1FFF, then
      // 2800 extended to E800.
      if (word & 0x2000) word |= 0xC000;
      out.push_back(static_cast<uint8_t>(word >> 8));
      out.push_back(static_cast<uint8_t>(word));
    }
  }
  if (form == Form::kLe16 || form == Form::kLe14)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

Bytes spdifBurst(int type, const Bytes& payload, size_t period, bool little, long pd) {
  // A negative `pd` means the true payload length in bits; another value is written as given, so a
  // caller can declare a different length. The field has 16 bits, enough for 8191 bytes of
  // payload.
  const unsigned length = pd < 0 ? static_cast<unsigned>(payload.size() * 8) : static_cast<unsigned>(pd);
  // Header and payload rounded up to whole 16-bit words: 5 payload bytes use 14. A period shorter
  // than this is stretched to fit.
  const size_t used = (8 + payload.size() + 1) & ~static_cast<size_t>(1);
  Bytes burst(std::max(period, used), 0);
  const uint8_t preambles[8] = {0xF8, 0x72, 0x4E, 0x1F, 0x00, static_cast<uint8_t>(type),
                                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  std::copy(preambles, preambles + 8, burst.begin());
  std::copy(payload.begin(), payload.end(), burst.begin() + 8);
  if (little)
    for (size_t i = 0; i + 1 < burst.size(); i += 2) std::swap(burst[i], burst[i + 1]);
  return burst;
}

}  // namespace valibtest

namespace valibtest {

// Follows the frame sizes from the start and stops at the first place without a sync word or with
// a cut-off frame; it does not search ahead.
std::vector<Bytes> splitDtsFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 8 <= stream.size() && stream[at] == 0x7F && stream[at + 1] == 0xFE) {
    // The 14-bit size field starts at bit 46, across bytes 5 to 7. A frame of 1006 bytes stores
    // 1005, or 0x3ED: 0 in byte 5, 0x3E in byte 6 and 0xD in the top half of byte 7.
    const size_t size = ((static_cast<size_t>(stream[at + 5] & 3) << 12) |
                         (static_cast<size_t>(stream[at + 6]) << 4) | (stream[at + 7] >> 4)) + 1;
    if (at + size > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(at + size));
    at += size;
  }
  return frames;
}

// Stamps a copy of the frame with its index, well behind the headers built above: 300 becomes
// 0x01, 0x2C. Frames under 32 bytes come back unchanged, and indices wrap at 65536.
Bytes numbered(Bytes frame, unsigned index) {
  if (frame.size() >= 32) {
    frame[30] = static_cast<uint8_t>(index >> 8);
    frame[31] = static_cast<uint8_t>(index);
  }
  return frame;
}

// Reads back what numbered() wrote. A short frame gives 0, the same as the frame with index 0.
unsigned frameIndex(const Bytes& frame) {
  return frame.size() >= 32 ? static_cast<unsigned>(frame[30] << 8 | frame[31]) : 0;
}

}  // namespace valibtest
