// The IEC 61937 burst parser: bursts of 16-bit words in either byte order,
// led by the preambles Pa 0xF872, Pb 0x4E1F, Pc (data type) and Pd (payload
// length). AC-3 and DTS type I to III bursts are audio; every other data
// type is a burst to step over.
#pragma once

#include "platform/valib/header_parser.h"

namespace valib {

enum {
  kSpdifPreambleSize = 8,
  kSpdifHeaderSize = kSpdifPreambleSize + 16,
  // DTS type III: 2,048 stereo frames of 4 bytes.
  kSpdifMaxFrameSize = 8192,
};

// Burst data types (Pc bits 0-4).
enum {
  kSpdifTypeNull = 0,
  kSpdifTypeAc3 = 1,
  kSpdifTypePause = 3,
  kSpdifTypeDts1 = 11,
  kSpdifTypeDts2 = 12,
  kSpdifTypeDts3 = 13,
  kSpdifTypeDts4 = 17,
  kSpdifTypeEac3 = 21,
  kSpdifTypeMat = 22,
};

class SPDIFHeader : public HeaderParser {
 public:
  size_t headerSize() const override { return kSpdifHeaderSize; }
  size_t maxFrameSize() const override { return kSpdifMaxFrameSize; }
  // Pa in either byte order.
  bool canStartWith(uint8_t first) const override { return first == 0x72 || first == 0xF8; }
  // An audio burst: speakers {kFormatSpdif, the inner frame's mask and
  // rate}, codec of the inner frame, frameSize the burst's repetition
  // period (4 bytes per stereo frame), bitstream the burst's word order
  // (k8 big-endian, k16Le little-endian), the payload after the preambles
  // holding the whole inner frame. Another data type: audio false and
  // frameSize the preambles and the payload that Pd counts.
  bool parseHeader(const uint8_t* header, HeaderInfo* info) const override;
  // Bursts of the same word order, whatever they carry.
  bool compareHeaders(const uint8_t* a, const uint8_t* b) const override;
};

extern const SPDIFHeader spdifHeader;

// Copies `size` bytes of burst payload in `order` (k8 or k16Le) to `out`
// in big-endian byte order; a trailing odd byte is copied as it stands.
void spdifPayloadToBigEndian(const uint8_t* data, size_t size, Bitstream order, uint8_t* out);

}  // namespace valib
