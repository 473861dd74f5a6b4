// The AC-3 and E-AC-3 frame-header parser.
#include "platform/valib/ac3_header.h"

#include "platform/readers/bit_reader.h"

namespace valib {

// One parser object can serve many streams, as its methods work from the bytes passed to them.
const AC3Header ac3Header;

namespace {

const int kAc3Rates[3] = {48000, 44100, 32000};
const int kEac3ReducedRates[3] = {24000, 22050, 16000};
const int kEac3Blocks[4] = {1, 2, 3, 6};
// Bit rates in kbit/s of frmsizecod / 2.
const int kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                              192, 224, 256, 320, 384, 448, 512, 576, 640};
// 16-bit words of a 44.1 kHz frame of frmsizecod / 2; odd codes add one.
const int kAc3Words44k[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                              417, 487, 557, 696, 835, 975, 1114, 1253, 1393};

// A frame holds 1536 samples, 32 ms at 48 kHz, so each kbit/s costs 4 bytes; at 32 kHz it is 48 ms
// and 6 bytes. Code 28 means 384 kbit/s: 1536 bytes at 48 kHz, 1670 at 44.1 kHz (code 29: 1672)
// and 2304 at 32 kHz.
int ac3FrameBytes(int fscod, int frmsizecod) {
  const int index = frmsizecod >> 1;
  switch (fscod) {
    case 0: return kAc3Bitrates[index] * 4;
    case 1: return (kAc3Words44k[index] + (frmsizecod & 1)) * 2;
    default: return kAc3Bitrates[index] * 6;
  }
}

// The lfeon bit of an AC-3 bsi: it follows the mix levels acmod asks for.
bool ac3Lfe(const uint8_t* header, int acmod) {
  BitReader bits(header + 6, 2);
  bits.skip(3);  // acmod
  // The 2-bit fields present depend on acmod. For 44 hex, acmod is 2, so 3 + 2 bits are skipped
  // and the next bit, 1, turns the LFE on.
  if ((acmod & 1) && acmod != 1) bits.skip(2);
  if (acmod & 4) bits.skip(2);
  if (acmod == 2) bits.skip(2);
  return bits.bit();
}

}  // namespace

int ac3SpeakerMask(int acmod, bool lfe) {
  static const int kMasks[8] = {
      kMaskStereo,                               // 1+1: two mono programmes
      kMaskC,                                    // 1/0
      kMaskStereo,                               // 2/0
      kMaskL | kMaskC | kMaskR,                  // 3/0
      kMaskStereo | kMaskSL,                     // 2/1
      kMaskL | kMaskC | kMaskR | kMaskSL,        // 3/1
      kMaskStereo | kMaskSL | kMaskSR,           // 2/2
      kMaskL | kMaskC | kMaskR | kMaskSL | kMaskSR,  // 3/2
  };
  return kMasks[acmod & 7] | (lfe ? kMaskLfe : 0);
}

// Needs at least 8 readable bytes at h. bsid sits in the same place in both formats and is read
// first, since it decides how the other bytes are laid out.
bool AC3Header::parseHeader(const uint8_t* h, HeaderInfo* info) const {
  if (h[0] != 0x0B || h[1] != 0x77) return false;
  const int bsid = h[5] >> 3;
  int rate, frameSize, samples, acmod;
  bool lfe, dependent = false;
  Codec codec;
  if (bsid <= 10) {
    const int fscod = h[4] >> 6, frmsizecod = h[4] & 0x3F;
    // Codes from 38 up would index past the 19 entries of the bit-rate and word tables.
    if (fscod == 3 || frmsizecod >= 38) return false;
    // bsid 9 and 10 are the half- and quarter-rate forms.
    rate = kAc3Rates[fscod] >> (bsid > 8 ? bsid - 8 : 0);
    frameSize = ac3FrameBytes(fscod, frmsizecod);
    samples = kAc3SamplesPerFrame;
    acmod = h[6] >> 5;
    lfe = ac3Lfe(h, acmod);
    codec = Codec::kAc3;
  } else if (bsid <= 16) {
    const int strmtyp = h[2] >> 6, substreamid = (h[2] >> 3) & 7;
    if (strmtyp == 3) return false;
    // The 11-bit field holds the frame's 16-bit words less one: 2FF hex is 767, giving 768 words
    // or 1536 bytes.
    frameSize = ((((h[2] & 7) << 8) | h[3]) + 1) * 2;
    const int fscod = h[4] >> 6;
    // Here the two bits that otherwise give the block count select a reduced rate instead, and the
    // frame has six blocks.
    if (fscod == 3) {
      const int fscod2 = (h[4] >> 4) & 3;
      if (fscod2 == 3) return false;
      rate = kEac3ReducedRates[fscod2];
      samples = 6 * 256;
    } else {
      rate = kAc3Rates[fscod];
      samples = kEac3Blocks[(h[4] >> 4) & 3] * 256;
    }
    acmod = (h[4] >> 1) & 7;
    lfe = h[4] & 1;
    dependent = strmtyp == 1 || substreamid != 0;
    codec = Codec::kEac3;
  } else {
    return false;
  }
  // The E-AC-3 size field can encode as little as 2 bytes, less than the header itself.
  if (frameSize < static_cast<int>(kAc3HeaderSize) ||
      frameSize > static_cast<int>(kEac3MaxFrameSize))
    return false;
  if (info) {
    *info = HeaderInfo();
    info->speakers = Speakers(kFormatAc3, ac3SpeakerMask(acmod, lfe), rate);
    info->codec = codec;
    info->frameSize = static_cast<size_t>(frameSize);
    info->samples = samples;
    info->payloadSize = info->frameSize;
    info->dependent = dependent;
  }
  return true;
}

// Both headers must parse, and then the sample rate alone is compared; codec, frame size and
// channel layout may differ.
bool AC3Header::compareHeaders(const uint8_t* a, const uint8_t* b) const {
  HeaderInfo first, second;
  return parseHeader(a, &first) && parseHeader(b, &second) &&
         first.speakers.sampleRate == second.speakers.sampleRate;
}

}  // namespace valib
