// Real RealMedia files made by ffmpeg, reworked as the suites need them:
// 14.4 streams with the fields a real file has, an "INDX" chunk put ahead of
// the data, streams renumbered and their headers reordered, and AAC in
// RealMedia built from the access units of an ADTS file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/realmedia/rm_builder.h"

namespace rmtest {

// The data packets of a file, in order: where each starts and its head.
struct FilePacket {
  size_t offset = 0;
  uint16_t length = 0;
  uint16_t stream = 0;
  uint32_t timestamp = 0;
  uint8_t flags = 0;
};
std::vector<FilePacket> filePackets(const Bytes& file);
// Where the first chunk with `id` starts; the file's size when none.
size_t findChunk(const Bytes& file, const char* id);

// ffmpeg writes 14.4 as "lpcJ" with coded frame size 0, flavour 3 and every
// time 0; a real file has "14_4", 20, 0 and 20 ms steps (given to the
// packets of `stream`, or of every stream when it is -1).
bool makeLpcRealistic(Bytes* file, int stream = -1);
// An "INDX" chunk for `stream` ahead of "DATA", an entry for every
// `every`-th packet of the stream, the offsets (and the "PROP" data offset)
// moved past it.
bool insertIndex(Bytes* file, uint16_t stream, size_t every);
// Sets every packet's stream number from its payload length as `streamOf`
// says, and swaps the first two "MDPR" chunks.
bool renumberAndSwapStreams(Bytes* file, uint16_t (*streamOf)(uint16_t payloadLength));

// AAC in RealMedia from an ADTS file: one "raac" stream (header version 5,
// interleaver "vbrf", codec data 2 + AudioSpecificConfig) whose packets hold
// 1, 2, 3, 1, 2, 3, ... access units behind their table of sizes.
struct AacRealMedia {
  Bytes file;
  std::vector<Bytes> accessUnits;
  int sampleRate = 0;
  int channels = 0;
  // The packets' first units, in order.
  std::vector<size_t> packetFirstUnits;
};
bool buildAacRealMedia(const Bytes& adts, AacRealMedia* out);

}  // namespace rmtest
