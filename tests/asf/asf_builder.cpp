// Hand-made ASF files.
#include "tests/asf/asf_builder.h"

namespace asftest {

using aktest::ByteWriter;

namespace {
// Assembles ASF files bottom-up as byte strings: stream and file properties become header objects,
// payloads become fixed-size packets, and asfFile joins both under the two top-level objects.
// Sizes are worked out from the finished parts, so inner pieces have to be built first. Overrides
// change only the numbers written in size fields, never the bytes that follow, which lets tests
// make files whose fields disagree with their contents.
constexpr AsfGuid kNoErrorCorrection =
    makeAsfGuid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD00805F5C442BULL);

ByteWriter& guid(ByteWriter& w, const AsfGuid& g) { return w.bytes(g.bytes, sizeof(g.bytes)); }

// ASF codes a field's width in two bits: 0 means absent, and 3 means four bytes rather than three.
// Type 0 therefore writes nothing.
void field(ByteWriter& w, int type, uint32_t value) {
  if (type == 1) w.u8(value);
  if (type == 2) w.le16(value);
  if (type == 3) w.le32(value);
}

}  // namespace

Bytes waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                 uint16_t blockAlign, uint16_t bits, const Bytes& extra) {
  return ByteWriter().le16(tag).le16(channels).le32(rate).le32(avgBytesPerSec).le16(blockAlign)
      .le16(bits).le16(extra.size()).bytes(extra).take();
}

Bytes asfObject(const AsfGuid& g, const Bytes& body, int64_t sizeOverride) {
  ByteWriter w;
  // An object's size includes its own 24 bytes of GUID and size, so a 10-byte body gives 34. A
  // negative override selects this true size.
  guid(w, g).le64(sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : body.size() + 24)
      .bytes(body);
  return w.take();
}

Bytes streamProperties(const AsfGuid& type, uint16_t flags, const Bytes& typeSpecific) {
  ByteWriter w;
  guid(w, type);
  guid(w, kNoErrorCorrection);
  // The second length is that of the error correction data, zero because none is appended after
  // the type-specific bytes.
  w.le64(0).le32(typeSpecific.size()).le32(0).le16(flags).le32(0).bytes(typeSpecific);
  return asfObject(kAsfStreamPropertiesObject, w.take());
}

Bytes audioStream(uint16_t flags, const Bytes& wave) {
  return streamProperties(kAsfAudioMedia, flags, wave);
}

Bytes fileProperties(uint32_t packetSize, uint64_t sendDuration, uint32_t maxBitrate) {
  ByteWriter w;
  // Minimum and maximum packet size are equal because ASF packets have one fixed size. The 16
  // filler bytes are the file ID, and asfFile repeats the same ones in the data object.
  w.fill(16, 0x11).le64(0).le64(0).le64(0).le64(sendDuration).le64(sendDuration).le64(0)
      .le32(2).le32(packetSize).le32(packetSize).le32(maxBitrate);
  return asfObject(kAsfFilePropertiesObject, w.take());
}

Bytes streamBitrateProperties(const std::vector<BitrateRecord>& records) {
  ByteWriter w;
  w.le16(records.size());
  for (const BitrateRecord& r : records) w.le16(r.flags).le32(r.bitrate);
  return asfObject(kAsfStreamBitratePropertiesObject, w.take());
}

Bytes dataPacket(uint32_t size, uint32_t sendTime, uint16_t duration,
                 const std::vector<Payload>& payloads, const PacketLayout& layout) {
  ByteWriter body;
  if (layout.multiple)
    body.u8(payloads.size() | (layout.payloadLengthType << 6));
  for (const Payload& p : payloads) {
    body.u8(p.stream | (p.key ? 0x80 : 0)).u8(p.objectNumber).le32(p.offset)
        .u8(p.replicated.size()).bytes(p.replicated);
    // A single payload carries no length; a reader derives it from the packet length and the
    // padding.
    if (layout.multiple) field(body, layout.payloadLengthType, p.data.size());
    body.bytes(p.data);
  }
  const size_t fieldSizes[4] = {0, 1, 2, 4};
  // Two flag bytes, the optional length fields, then 6 bytes of send time and duration. With
  // one-byte padding and nothing else optional, the head is 9 bytes; a 100-byte single payload
  // adds 7 of its own header, so a 200-byte packet has 84 of padding.
  const size_t head = (layout.errorCorrection ? 3 : 0) + 2 +
                      fieldSizes[layout.packetLengthType & 3] + fieldSizes[layout.paddingType & 3] +
                      6;
  const size_t used = head + body.size();
  const uint32_t packetLength = layout.packetLength ? layout.packetLength : size;
  // Signed, so that payloads too big for the packet give a negative value, written as 0 below,
  // instead of wrapping to a huge one.
  const int64_t padding = layout.paddingOverride >= 0
                              ? layout.paddingOverride
                              : static_cast<int64_t>(packetLength) - static_cast<int64_t>(used);
  ByteWriter w;
  if (layout.errorCorrection) w.u8(0x82).u8(0).u8(0);
  w.u8((layout.multiple ? 1 : 0) | (layout.paddingType << 3) | (layout.packetLengthType << 5));
  // Replicated data length: a byte; offset into the object: 4 bytes; object
  // number: a byte; stream number: a byte.
  w.u8(0x5D);
  field(w, layout.packetLengthType, packetLength);
  field(w, layout.paddingType, padding > 0 ? static_cast<uint32_t>(padding) : 0);
  w.le32(sendTime).le16(duration).bytes(body.data());
  if (w.size() < size) w.fill(size - w.size());
  Bytes packet = w.take();
  // Cuts a packet whose payloads overran, so the result is exactly the requested size even when
  // the stated length differs.
  packet.resize(size);
  return packet;
}

Bytes asfFile(const FileSpec& spec) {
  ByteWriter body;
  for (const Bytes& object : spec.headerObjects) body.bytes(object);
  ByteWriter file;
  // The header object's fixed part is 30 bytes: 24 of GUID and size, a 4-byte object count and two
  // reserved bytes.
  guid(file, kAsfHeaderObject).le64(30 + body.size()).le32(spec.headerObjects.size()).u8(1).u8(2)
      .bytes(body.data());
  size_t packetBytes = 0;
  for (const Bytes& p : spec.packets) packetBytes += p.size();
  // The fixed part here is 50 bytes, so two 200-byte packets give 450. The trailer comes after the
  // object and is not counted in its size.
  guid(file, kAsfDataObject)
      .le64(spec.dataSizeOverride >= 0 ? static_cast<uint64_t>(spec.dataSizeOverride)
                                       : 50 + packetBytes)
      .fill(16, 0x11).le64(spec.packets.size()).u8(1).u8(1);
  for (const Bytes& p : spec.packets) file.bytes(p);
  file.bytes(spec.trailer);
  return file.take();
}

std::vector<Bytes> wmaHeader(uint32_t packetSize, uint64_t sendDuration, uint32_t maxBitrate) {
  return {fileProperties(packetSize, sendDuration, maxBitrate),
          audioStream(1, waveFormat(0x161, 2, 44100, 8000, 371, 16, Bytes(10, 0)))};
}

Bytes simpleObject(uint32_t packetSize, int n) {
  Bytes data(packetSize / 2);
  // Each object starts 7 higher than the one before, modulo 256, so object 2 begins 14, 15, 16 and
  // a mix-up of neighbours shows in the first byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(n * 7 + i);
  return data;
}

Bytes simpleFile(uint32_t packetSize, int count, uint32_t stepMs) {
  FileSpec spec;
  spec.headerObjects = wmaHeader(packetSize);
  for (int n = 0; n < count; ++n) {
    Payload p;
    p.objectNumber = n;
    p.data = simpleObject(packetSize, n);
    // One whole object per packet, sent back to back: with a step of 100 ms, packet 3 starts at
    // 300.
    spec.packets.push_back(dataPacket(packetSize, n * stepMs, stepMs, {p}));
  }
  return asfFile(spec);
}

}  // namespace asftest
