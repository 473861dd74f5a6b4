// The FLAC frame parser: finds frame syncs, reads frame headers and steps
// over every subframe and residual, without computing a sample, to learn
// where each frame ends.
#pragma once

#include <cstdint>

#include "splitters/flac/flac_bit_reader.h"

struct FlacFrameHeader {
  // Stream position of the frame's first sync byte.
  int64_t position = 0;
  // The blocking-strategy bit is 0 (second sync byte 0xF8).
  bool fixedBlockSize = false;
  int blockSize = 0;
  int sampleRate = 0;
  int channels = 0;
  // 0 independent channels, 1 left/side, 2 right/side, 3 mid/side.
  int channelAssignment = 0;
  int bitsPerSample = 0;
  // The coded frame number of a fixed-block-size frame; -1 otherwise.
  int frameNumber = 0;
  int64_t sampleNumber = 0;
  // The header's CRC-8 matches its bytes.
  bool crcValid = false;
};

// What walking one frame found.
enum class FlacWalk {
  kFrame,          // a whole frame; the reader stands at its end
  kNoSync,         // no sync within the search window, or the stream failed
  kBadHeader,      // a sync whose header is refused or fails its CRC-8
  kWrongStrategy,  // a sound header of the other blocking strategy
  kBadFrame,       // a sound header whose subframes do not parse
};

class CFlacFrameParser {
 public:
  // The most bytes findFrameSync reads before it gives up.
  static constexpr int kSyncSearchLimit = 1000000;
  // A frame's bytes when STREAMINFO does not state its largest frame: a
  // verbatim frame of 65,535 samples of 8 channels at 33 bits, and room for
  // the headers.
  static constexpr int kMaxFrameBytes = 65535 * 8 * 33 / 8 + 4096;

  // Reads through `stream`, on which the owner holds a reference.
  explicit CFlacFrameParser(ISourceByteStream* stream);

  // Byte-aligns, then reads byte by byte up to 0xFF followed by 0xF8 or
  // 0xF9; the reader stands just behind the two sync bytes.
  bool findFrameSync(bool* fixedBlockSize);
  // Called right after findFrameSync. Refuses reserved codes, a set
  // reserved bit, an invalid frame or sample number and a sample rate of
  // 0; checks, without refusing, the CRC-8 (header->crcValid).
  bool readFrameHeader(bool fixedBlockSize, FlacFrameHeader* header);
  // Steps over subframe `channel` of the frame.
  bool skipSubframe(const FlacFrameHeader& header, int channel);
  // Steps over a subframe's residual after its coding method.
  bool skipResidual(const FlacFrameHeader& header, int order, bool fiveBitParameters);
  // The whole walk of one frame from the reader's position: sync, header,
  // subframes, footer. With kFrame, *end is the frame's end; with
  // kBadHeader, kWrongStrategy and kBadFrame, header->position is where the
  // sync was.
  FlacWalk walkFrame(FlacFrameHeader* header, int64_t* end);

  // The STREAMINFO values the parser reads, and the largest frame in bytes.
  void setFrameByteLimit(int bytes);

  CFlacBitReader m_reader;
  int m_minBlockSize = 0;
  int m_maxBlockSize = 0;
  int m_sampleRate = 0;
  int m_bitsPerSample = 0;

 protected:
  int m_frameByteLimit = kMaxFrameBytes;
  // No Rice quotient of a frame within the limit has more zero bits.
  uint32_t m_unaryLimit = 8u * kMaxFrameBytes;
};

// The CRCs of FLAC frames: CRC-8 (polynomial 0x07) of the header and
// CRC-16 (polynomial 0x8005) of the whole frame, both from 0.
uint8_t flacCrc8(const uint8_t* bytes, size_t length);
uint16_t flacCrc16(const uint8_t* bytes, size_t length);
