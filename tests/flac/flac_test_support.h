// Helpers of the FLAC suites: hand-made FLAC streams (STREAMINFO, seek
// tables, frames of constant subframes with their CRCs), an independent
// frame lister over libFLAC, and the flac tool's decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace flactest {

using Bytes = std::vector<BYTE>;

// Writes bit fields most significant first; the last byte is zero-padded.
// A field wider than 64 bits is zeros above the value's 64.
class BitWriter {
 public:
  BitWriter& bits(int count, uint64_t value);
  BitWriter& align();
  size_t bitCount() const { return m_bitCount; }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  size_t m_bitCount = 0;
};

struct StreamInfo {
  int minBlockSize = 4096;
  int maxBlockSize = 4096;
  int minFrameSize = 0;
  int maxFrameSize = 0;
  int sampleRate = 44100;
  int channels = 2;
  int bitsPerSample = 16;
  uint64_t totalSamples = 0;
};

// The 38 bytes of a STREAMINFO block with its header.
Bytes streamInfoBlock(const StreamInfo& info, bool last);
// A metadata block of any type with `body` behind its header.
Bytes metadataBlock(int type, bool last, const Bytes& body);
struct SeekPoint {
  uint64_t sample = 0;
  uint64_t offset = 0;
  int frameSamples = 0;
};
Bytes seekTableBlock(const std::vector<SeekPoint>& points, bool last);

struct FrameSpec {
  bool fixedBlockSize = true;
  // Frame number (fixed) or first sample number (variable).
  uint64_t number = 0;
  int blockSizeCode = 12;  // 4096
  int blockSizeField = -1; // codes 6/7: the stored value (block size - 1)
  int sampleRateCode = 9;  // 44100
  int sampleRateField = -1;
  int channelCode = 1;     // two independent channels
  int sampleSizeCode = 4;  // 16 bits
  int bitsPerSample = 16;  // the subframes' width
  int reservedBit = 0;
  bool breakHeaderCrc = false;
  int constantValue = 0;
};
// One frame of constant subframes (one per channel the code gives), with
// a valid CRC-8 (unless broken) and CRC-16.
Bytes constantFrame(const FrameSpec& spec);
// "fLaC", STREAMINFO (last unless more blocks follow) and `frames` frames
// of 4096-sample constant frames numbered from 0.
Bytes constantStream(const StreamInfo& info, int frames, const Bytes& moreBlocks = Bytes());

uint8_t crc8(const Bytes& bytes, size_t begin, size_t end);
uint16_t crc16(const Bytes& bytes, size_t begin, size_t end);

// A frame as libFLAC reads it: its byte range and first sample.
struct ListedFrame {
  int64_t position = 0;
  int64_t size = 0;
  int64_t firstSample = 0;
  int blockSize = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
};
// Every frame of a native FLAC file, from libFLAC's own parser.
bool listFrames(const std::string& path, std::vector<ListedFrame>* frames);

// The flac tool's decode to raw little-endian PCM (8-bit unsigned, wider
// signed), as `flac -d --force-raw-format` writes it.
bool decodeWithFlacTool(const std::string& path, int bitsPerSample, Bytes* pcm);

}  // namespace flactest
