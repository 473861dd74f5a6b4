// The DTS core frame-header parser and word-form repacking.
#include "platform/valib/dts_header.h"

#include <cstring>

#include "platform/readers/bit_reader.h"

namespace valib {

// Recognises a DTS core frame by its sync word in one of four word forms, repacks the header into
// 16-bit big-endian bytes and reads the fields from those, so one bit layout serves all the forms.
// The form has to be known first, because both the repacking and the conversion of the frame size
// back to stream bytes depend on it. The repacking keeps no state between calls, so it works
// equally on a header or a whole frame.
const DTSHeader dtsHeader;

namespace {

// SFREQ: 0 marks an invalid code.
const int kDtsRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                           44100, 0, 0, 12000, 24000, 48000, 0, 0};

}  // namespace

// In the 14-bit forms the 32 sync bits end four bits into the third word. The six one bits tested
// after them are FTYPE 1 and a deficit of 31, which parseHeader demands of the other forms too.
bool dtsBitstream(const uint8_t* b, Bitstream* form) {
  if (b[0] == 0x7F && b[1] == 0xFE && b[2] == 0x80 && b[3] == 0x01) {
    *form = Bitstream::k8;
  } else if (b[0] == 0xFE && b[1] == 0x7F && b[2] == 0x01 && b[3] == 0x80) {
    *form = Bitstream::k16Le;
  } else if (b[0] == 0x1F && b[1] == 0xFF && b[2] == 0xE8 && b[3] == 0x00 && b[4] == 0x07 &&
             (b[5] & 0xF0) == 0xF0) {
    *form = Bitstream::k14Be;
  } else if (b[0] == 0xFF && b[1] == 0x1F && b[2] == 0x00 && b[3] == 0xE8 &&
             (b[4] & 0xF0) == 0xF0 && b[5] == 0x07) {
    *form = Bitstream::k14Le;
  } else {
    return false;
  }
  return true;
}

size_t dtsStreamBytes(size_t frameSize, Bitstream form) {
  switch (form) {
    case Bitstream::k8: return frameSize;
    case Bitstream::k16Le: return (frameSize + 1) & ~static_cast<size_t>(1);
    // Rounds up to whole 14-bit words: 16384 bytes are 131072 bits, which need 9363 words or 18726
    // bytes.
    default: return (frameSize * 8 + 13) / 14 * 2;
  }
}

size_t dtsTo16BitBigEndian(const uint8_t* data, size_t size, Bitstream form, uint8_t* out,
                           size_t capacity) {
  if (form == Bitstream::k8) {
    const size_t n = size < capacity ? size : capacity;
    std::memcpy(out, data, n);
    return n;
  }
  const size_t words = size / 2;
  if (form == Bitstream::k16Le) {
    size_t written = 0;
    for (size_t i = 0; i < words && written < capacity; ++i) {
      out[written++] = data[2 * i + 1];
      if (written < capacity) out[written++] = data[2 * i];
    }
    return written;
  }
  const bool little = form == Bitstream::k14Le;
  uint32_t cache = 0;
  int bits = 0;
  size_t written = 0;
  for (size_t i = 0; i < words && written < capacity; ++i) {
    const unsigned word = little ? (data[2 * i + 1] << 8) | data[2 * i]
                                 : (data[2 * i] << 8) | data[2 * i + 1];
    // Fewer than 8 bits are left from the word before, so the cache holds at most 21. The words
    // 0x1FFF and 0xE800 give 0x7F with 6 bits left, then 0xFE and 0x80 with 4 left.
    cache = (cache << 14) | (word & 0x3FFF);
    bits += 14;
    while (bits >= 8 && written < capacity) {
      out[written++] = static_cast<uint8_t>(cache >> (bits - 8));
      bits -= 8;
    }
    cache &= (1u << bits) - 1;
  }
  return written;
}

int dtsSpeakerMask(int amode, bool lfe) {
  static const int kMasks[10] = {
      kMaskC,                                        // A
      kMaskStereo,                                   // A + B
      kMaskStereo,                                   // L + R
      kMaskStereo,                                   // (L+R) + (L-R)
      kMaskStereo,                                   // Lt + Rt
      kMaskL | kMaskC | kMaskR,                      // C + L + R
      kMaskStereo | kMaskSL,                         // L + R + S
      kMaskL | kMaskC | kMaskR | kMaskSL,            // C + L + R + S
      kMaskStereo | kMaskSL | kMaskSR,               // L + R + SL + SR
      kMaskL | kMaskC | kMaskR | kMaskSL | kMaskSR,  // C + L + R + SL + SR
  };
  if (amode < 0 || amode > 9) return 0;
  return kMasks[amode] | (lfe ? kMaskLfe : 0);
}

bool DTSHeader::parseHeader(const uint8_t* header, HeaderInfo* info) const {
  Bitstream form;
  if (!dtsBitstream(header, &form)) return false;
  uint8_t bytes[kDtsHeaderSize];
  // Sixteen bytes of a 14-bit form shrink to 14 bytes, or 112 bits, still more than the 87 read
  // below.
  const size_t size = dtsTo16BitBigEndian(header, kDtsHeaderSize, form, bytes, sizeof(bytes));
  BitReader bits(bytes, size);
  bits.skip(32);  // sync word
  const unsigned ftype = bits.bits(1);
  const unsigned deficit = bits.bits(5);
  bits.bits(1);  // CRC present
  const unsigned nblks = bits.bits(7);
  const unsigned fsize = bits.bits(14);
  const unsigned amode = bits.bits(6);
  const unsigned sfreq = bits.bits(4);
  bits.bits(5);   // bit rate
  bits.bits(10);  // MIX, DYNF, TIMEF, AUXF, HDCD, EXT_AUDIO_ID, EXT_AUDIO, ASPF
  const unsigned lff = bits.bits(2);
  // FSIZE holds the frame's bytes less one, hence the minimum less one here; NBLKS likewise counts
  // blocks less one, so 5 means 6 blocks or 192 samples.
  if (ftype != 1 || deficit != 31 || nblks < 5 || fsize < kDtsMinFrameSize - 1 || amode > 9 ||
      kDtsRates[sfreq] == 0 || lff == 3)
    return false;
  if (info) {
    *info = HeaderInfo();
    info->speakers = Speakers(kFormatDts, dtsSpeakerMask(static_cast<int>(amode), lff != 0),
                              kDtsRates[sfreq]);
    info->codec = Codec::kDts;
    info->bitstream = form;
    // The stream may use a longer form than the payload: this size steps to the next frame,
    // payloadSize is what the decoder gets.
    info->frameSize = dtsStreamBytes(fsize + 1, form);
    info->samples = static_cast<int>(nblks + 1) * 32;
    info->payloadSize = fsize + 1;
  }
  return true;
}

}  // namespace valib
