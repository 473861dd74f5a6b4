// The head of a stream of version 3.98 and later: a 52-byte descriptor
// ("MAC ", version, the sizes of the parts that follow, the MD5), a 24-byte
// header (level, flags, frame sizes, PCM layout), the seek table of 32-bit
// frame positions, the optional stored WAVE header, then the frames.
// Positions in the seek table count from the descriptor's first byte.
#pragma once

#include <cstdint>
#include <vector>

class CIO;

namespace ape {

constexpr int kDescriptorBytes = 52;
constexpr int kHeaderBytes = 24;
constexpr int kStreamVersion = 3990;
constexpr int kBlocksPerFrame = 73728;

// Format flags.
constexpr uint16_t kFlag8Bit = 1;
constexpr uint16_t kFlag24Bit = 8;
constexpr uint16_t kFlagCreateWavHeader = 32;

struct Descriptor {
  uint16_t version = kStreamVersion;
  uint32_t descriptorBytes = kDescriptorBytes;
  uint32_t headerBytes = kHeaderBytes;
  uint32_t seekTableBytes = 0;
  uint32_t wavHeaderBytes = 0;
  uint64_t frameDataBytes = 0;
  uint32_t terminatingBytes = 0;
  uint8_t md5[16] = {};
};

struct Header {
  uint16_t compressionLevel = 0;
  uint16_t formatFlags = 0;
  uint32_t blocksPerFrame = 0;
  uint32_t finalFrameBlocks = 0;
  uint32_t totalFrames = 0;
  uint16_t bitsPerSample = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
};

void serializeDescriptor(const Descriptor& d, uint8_t out[kDescriptorBytes]);
void serializeHeader(const Header& h, uint8_t out[kHeaderBytes]);
bool parseDescriptor(const uint8_t in[kDescriptorBytes], Descriptor* d);
void parseHeader(const uint8_t in[kHeaderBytes], Header* h);

// A checked stream of version 3.99 or later, read from the start of `io`.
struct StreamInfo {
  int64_t start = 0;  // offset of the descriptor (after any ID3v2 tags)
  Descriptor descriptor;
  Header header;
  int64_t frameDataStart = 0;  // absolute offset of the first frame
  int64_t frameDataEnd = 0;    // absolute end of the frame data as declared
  int64_t totalBlocks = 0;
  std::vector<int64_t> framePositions;  // absolute, one per frame
};

// Reads and checks the head: every size, count and position against the
// stream's size (when known) and the format's limits. 0 or an
// APE_ERROR_* code.
int readStreamInfo(CIO* io, StreamInfo* info);

// Reads exactly `bytes` at `position`; false on failure or a short read.
bool readAt(CIO* io, int64_t position, void* buffer, uint32_t bytes);
// Reads up to `bytes` at `position`; the count read, or -1 on failure.
int64_t readUpTo(CIO* io, int64_t position, void* buffer, uint32_t bytes);

}  // namespace ape
