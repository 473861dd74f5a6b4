// Hand-made ASF files: header objects, the Data Object and data packets
// laid out as the published format has them, each field settable so that a
// test can put an edge value where it wants one.
#pragma once

#include <cstdint>
#include <vector>

#include "splitters/asf/asf_objects.h"
#include "tests/support/byte_writer.h"

namespace asftest {

using aktest::Bytes;

constexpr AsfGuid kVideoMedia = makeAsfGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);

// A WAVEFORMATEX with `extra` behind it (cbSize = extra's size).
Bytes waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                 uint16_t blockAlign, uint16_t bits, const Bytes& extra = Bytes());
// An object: its GUID, its size (the whole object, unless `sizeOverride`
// is set) and its body.
Bytes asfObject(const AsfGuid& guid, const Bytes& body, int64_t sizeOverride = -1);
// A Stream Properties Object of `type` with `flags` (stream number in bits
// 0-6) and the type-specific data.
Bytes streamProperties(const AsfGuid& type, uint16_t flags, const Bytes& typeSpecific);
Bytes audioStream(uint16_t flags, const Bytes& wave);
Bytes fileProperties(uint32_t packetSize, uint64_t sendDuration, uint32_t maxBitrate);
struct BitrateRecord {
  uint16_t flags;
  uint32_t bitrate;
};
Bytes streamBitrateProperties(const std::vector<BitrateRecord>& records);

// One payload of a data packet.
struct Payload {
  int stream = 1;
  bool key = true;
  uint32_t objectNumber = 0;
  uint32_t offset = 0;  // into its media object
  // 8 bytes (object size, presentation time) unless set; a single byte
  // marks a compressed payload.
  Bytes replicated = Bytes(8, 0);
  Bytes data;
};

// How a data packet is written. The defaults are ffmpeg's layout: two
// error-correction bytes, multiple payloads with 16-bit lengths, 16-bit
// padding, no packet length.
struct PacketLayout {
  bool errorCorrection = true;
  bool multiple = true;
  int paddingType = 2;
  int packetLengthType = 0;
  // Packet Length when packetLengthType is set; 0: the packet's size.
  uint32_t packetLength = 0;
  int payloadLengthType = 2;
  // Extra padding counted in the padding field beyond the packet's end
  // (damage); -1 writes the true padding.
  int64_t paddingOverride = -1;
};

// A data packet of `size` bytes holding the payloads, padded to the size.
Bytes dataPacket(uint32_t size, uint32_t sendTime, uint16_t duration,
                 const std::vector<Payload>& payloads, const PacketLayout& layout = PacketLayout());

struct FileSpec {
  std::vector<Bytes> headerObjects;
  std::vector<Bytes> packets;
  // Data Object size written; -1: the true size.
  int64_t dataSizeOverride = -1;
  // Bytes after the Data Object (an index object).
  Bytes trailer;
};
Bytes asfFile(const FileSpec& spec);

// The usual header: a stereo WMA v2 stream as number 1, file properties of
// `packetSize` bytes.
std::vector<Bytes> wmaHeader(uint32_t packetSize, uint64_t sendDuration = 0,
                             uint32_t maxBitrate = 64000);
// A file of `count` packets of `packetSize` bytes, each one whole media
// object of stream 1 sent `stepMs` after the last, its bytes counting up.
Bytes simpleFile(uint32_t packetSize, int count, uint32_t stepMs);
// The media object `n` of simpleFile.
Bytes simpleObject(uint32_t packetSize, int n);

}  // namespace asftest
