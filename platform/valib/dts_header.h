// The DTS Coherent Acoustics core frame-header parser (ETSI TS 102 114), in
// all four word forms: 16-bit and 14-bit words, big- and little-endian.
#pragma once

#include "platform/valib/header_parser.h"

namespace valib {

enum {
  // The header's 87 bits in the 14-bit forms (7 words), rounded up.
  kDtsHeaderSize = 16,
  kDtsMinFrameSize = 96,
  kDtsMaxFrameSize = 16384,
  // A 16,384-byte frame in 14-bit words.
  kDtsMax14BitFrameSize = 18726,
};

class DTSHeader : public HeaderParser {
 public:
  size_t headerSize() const override { return kDtsHeaderSize; }
  size_t maxFrameSize() const override { return kDtsMax14BitFrameSize; }
  // The sync word's first byte in each of the four forms.
  bool canStartWith(uint8_t first) const override {
    return first == 0x7F || first == 0xFE || first == 0x1F || first == 0xFF;
  }
  // Normal frames (FTYPE 1, no deficit samples) of the audio modes 0 to 9;
  // speakers {kFormatDts, the mode's positions with the LFE, the rate};
  // frameSize is the frame's bytes in the stream's own word form.
  bool parseHeader(const uint8_t* header, HeaderInfo* info) const override;
};

extern const DTSHeader dtsHeader;

// The word form a DTS frame starts in; false when `bytes` (at least 6)
// hold no core sync word.
bool dtsBitstream(const uint8_t* bytes, Bitstream* form);

// The bytes a frame of `frameSize` bytes (in 16-bit big-endian form) takes
// in `form`.
size_t dtsStreamBytes(size_t frameSize, Bitstream form);

// Repacks `size` bytes of a DTS stream in `form` into 16-bit big-endian
// form at `out`, which holds `capacity` bytes. Reads only the whole 16-bit
// words inside `size`; answers the bytes written (at most capacity).
size_t dtsTo16BitBigEndian(const uint8_t* data, size_t size, Bitstream form, uint8_t* out,
                           size_t capacity);

// The speaker mask of an audio mode (0 to 9) with or without LFE; 0 for
// other modes.
int dtsSpeakerMask(int amode, bool lfe);

}  // namespace valib
