// The AC-3 and E-AC-3 frame-header parser (ATSC A/52): syncword 0x0B77 in
// big-endian byte order, AC-3 for bsid up to 10, E-AC-3 for bsid 11 to 16.
#pragma once

#include "platform/valib/header_parser.h"

namespace valib {

enum {
  kAc3HeaderSize = 8,
  // 640 kbit/s at 32 kHz: 1,920 words.
  kAc3MaxFrameSize = 3840,
  // E-AC-3: an 11-bit count of 16-bit words.
  kEac3MaxFrameSize = 4096,
  kAc3SamplesPerFrame = 1536,
};

class AC3Header : public HeaderParser {
 public:
  size_t headerSize() const override { return kAc3HeaderSize; }
  size_t maxFrameSize() const override { return kEac3MaxFrameSize; }
  bool canStartWith(uint8_t first) const override { return first == 0x0B; }
  // Speakers {kFormatAc3, the acmod's positions with the LFE when lfeon is
  // set, the rate}; codec kAc3 or kEac3.
  bool parseHeader(const uint8_t* header, HeaderInfo* info) const override;
  // Same sample rate: AC-3 and E-AC-3 frames of one programme may alternate.
  bool compareHeaders(const uint8_t* a, const uint8_t* b) const override;
};

extern const AC3Header ac3Header;

// The speaker mask of an audio coding mode (0 to 7) with or without LFE.
int ac3SpeakerMask(int acmod, bool lfe);

}  // namespace valib
