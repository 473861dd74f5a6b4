// Frame-header parsers of the DTS/AC-3 kit: what a header says about its
// frame, and the interface the frame synchroniser finds frames through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/valib/speakers.h"

namespace valib {

// The compressed codec a frame holds.
enum class Codec { kNone, kAc3, kEac3, kDts };

// How a frame's bits are laid out in its bytes.
enum class Bitstream {
  // Bytes in stream order (AC-3, and DTS in 16-bit big-endian words).
  k8,
  // 16-bit little-endian words: each pair of bytes swapped.
  k16Le,
  // 14 bits of every 16-bit word, big- or little-endian words.
  k14Be,
  k14Le,
};

struct HeaderInfo {
  // Format, speaker mask and sample rate of the stream the frame belongs to.
  Speakers speakers;
  Codec codec = Codec::kNone;
  // The frame's bytes in the stream; for IEC 61937 the whole burst with its
  // stuffing up to the next burst.
  size_t frameSize = 0;
  // Samples per channel the frame decodes to.
  int samples = 0;
  Bitstream bitstream = Bitstream::k8;
  // IEC 61937: the burst's data type; 0 for an elementary frame.
  int spdifType = 0;
  // Where the compressed frame starts inside frameSize (after an IEC 61937
  // burst's preambles), and its bytes once in big-endian byte order and,
  // for DTS, 16-bit words.
  size_t payloadOffset = 0;
  size_t payloadSize = 0;
  // False for an IEC 61937 burst that carries no AC-3 or DTS audio: the
  // synchroniser steps over its frameSize bytes and reports nothing.
  bool audio = true;
  // E-AC-3: a dependent substream, or an independent one other than the
  // first; its audio belongs with the frame before it.
  bool dependent = false;
};

class HeaderParser {
 public:
  virtual ~HeaderParser() = default;

  // The bytes parseHeader reads.
  virtual size_t headerSize() const = 0;
  // The largest frameSize of an audio frame the parser reports.
  virtual size_t maxFrameSize() const = 0;
  // Whether headerSize() bytes at `header` begin a frame this parser knows;
  // fills *info (when given) with a frameSize of at most maxFrameSize() for
  // audio frames.
  virtual bool parseHeader(const uint8_t* header, HeaderInfo* info) const = 0;
  // Whether a header this parser takes can begin with the byte `first`;
  // the synchroniser passes over other bytes without parsing. Any by default.
  virtual bool canStartWith(uint8_t /*first*/) const { return true; }
  // Whether the frames behind two headers belong to one stream: both parse,
  // with the same format, codec family, sample rate and bitstream.
  virtual bool compareHeaders(const uint8_t* a, const uint8_t* b) const;
};

}  // namespace valib
