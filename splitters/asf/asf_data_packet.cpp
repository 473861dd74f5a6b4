// ASF data packets.
#include "splitters/asf/asf_data_packet.h"

#include "platform/readers/endian.h"

namespace {

// Splits one data packet into payload descriptions without copying its bytes: each payload is an
// offset and a size into the caller's buffer. The flag bytes come first, because their 2-bit
// length types tell which later fields exist and how wide they are. One cursor then moves through
// the head and the payloads, and a field is checked with asfFieldFits before readAsfField moves
// past it. A head that does not fit fails the parse, while a bad payload just ends the list.
constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kErrorCorrectionLengthMask = 0x0F;
constexpr uint8_t kMultiplePayloads = 0x01;
constexpr int kPayloadCountMask = 0x3F;
constexpr int kStreamNumberMask = 0x7F;
constexpr uint8_t kKeyFrame = 0x80;
// A replicated data length of 1 marks a compressed payload; its one byte
// is the presentation time delta.
constexpr uint32_t kCompressedReplicatedLength = 1;

int lengthType(uint8_t flags, int shift) { return (flags >> shift) & 3; }

}  // namespace

size_t asfFieldSize(int type) {
  static const size_t kSizes[4] = {0, 1, 2, 4};
  return kSizes[type & 3];
}

bool asfFieldFits(int type, size_t cursor, size_t end) {
  // The first test keeps the subtraction from wrapping. At cursor 98 of 100, a type 3 field needs
  // 4 bytes, finds 2 and does not fit.
  return cursor <= end && asfFieldSize(type) <= end - cursor;
}

uint32_t readAsfField(int type, const uint8_t* bytes, size_t* cursor, uint32_t absent) {
  const uint8_t* p = bytes + *cursor;
  *cursor += asfFieldSize(type);
  switch (type & 3) {
    case 1:
      return *p;
    case 2:
      return readLE16(p);
    case 3:
      return readLE32(p);
    default:
      return absent;
  }
}

bool parseAsfDataPacket(const uint8_t* bytes, size_t size, AsfDataPacket* packet) {
  packet->payloads.clear();
  if (size < 2) return false;
  size_t c = 0;
  // A first byte of 0x82 puts the flags at offset 3, after that byte and 2 bytes of
  // error-correction data. Without the top bit, the first byte is already the length flags.
  if (bytes[0] & kErrorCorrectionPresent) c = 1 + (bytes[0] & kErrorCorrectionLengthMask);
  if (c > size || size - c < 2) return false;
  const uint8_t lengthFlags = bytes[c];
  const uint8_t propertyFlags = bytes[c + 1];
  c += 2;

  // The fields are stored in the order length, sequence, padding, which is not the order of their
  // bits. Flags of 0x09 mean several payloads, a one-byte padding length, and no packet length or
  // sequence.
  const int packetLengthType = lengthType(lengthFlags, 5);
  const int sequenceType = lengthType(lengthFlags, 1);
  const int paddingType = lengthType(lengthFlags, 3);
  if (!asfFieldFits(packetLengthType, c, size)) return false;
  const uint32_t packetLength = readAsfField(packetLengthType, bytes, &c, 0);
  if (!asfFieldFits(sequenceType, c, size)) return false;
  // The value is not used; the read moves the cursor to the padding length.
  readAsfField(sequenceType, bytes, &c, 0);
  if (!asfFieldFits(paddingType, c, size)) return false;
  const uint32_t padding = readAsfField(paddingType, bytes, &c, 0);

  // The payloads end before the padding, which Packet Length counts when
  // it is given. Signed: a padding longer than the packet leaves no room.
  int64_t areaEnd = static_cast<int64_t>(size);
  if (packetLengthType != 0) {
    if (packetLength > size) return false;
    areaEnd = packetLength;
  }
  // A packet of 3000 bytes without a Packet Length and with a padding of 200 ends its payloads at
  // 2800; with a Packet Length of 1000 they end at 800.
  areaEnd -= padding;

  if (size - c < 6) return false;
  packet->sendTime = readLE32(bytes + c);
  packet->duration = readLE16(bytes + c + 4);
  c += 6;

  const bool multiple = (lengthFlags & kMultiplePayloads) != 0;
  int count = 1;
  int payloadLengthType = 0;
  if (multiple) {
    if (c >= size) return false;
    // A byte of 0x82 gives 2 payloads with 16-bit lengths. A count of 0 skips the loop, and the
    // packet parses with no payloads.
    count = bytes[c] & kPayloadCountMask;
    payloadLengthType = lengthType(bytes[c], 6);
    ++c;
  }

  const int objectNumberType = lengthType(propertyFlags, 4);
  const int objectOffsetType = lengthType(propertyFlags, 2);
  const int replicatedType = lengthType(propertyFlags, 0);
  // The breaks below end the list but keep the payloads already found, and the function still
  // returns true.
  for (int i = 0; i < count && c < size; ++i) {
    AsfPayload payload;
    payload.stream = bytes[c] & kStreamNumberMask;
    payload.keyFrame = (bytes[c] & kKeyFrame) != 0;
    ++c;
    if (!asfFieldFits(objectNumberType, c, size)) break;
    readAsfField(objectNumberType, bytes, &c, 0);
    if (!asfFieldFits(objectOffsetType, c, size)) break;
    const uint32_t objectOffset = readAsfField(objectOffsetType, bytes, &c, 0);
    if (!asfFieldFits(replicatedType, c, size)) break;
    const uint32_t replicated = readAsfField(replicatedType, bytes, &c, 0);
    if (replicated > size - c) break;
    // The replicated data is passed over unread; its length alone matters, as it tells whether the
    // payload is compressed.
    c += replicated;
    const bool compressed = replicated == kCompressedReplicatedLength;

    int64_t length;
    if (multiple && payloadLengthType != 0) {
      if (!asfFieldFits(payloadLengthType, c, size)) break;
      length = readAsfField(payloadLengthType, bytes, &c, 0);
    } else {
      // Without a length field the payload takes the rest of the area: from cursor 20 to an end of
      // 2800 that is 2780 bytes.
      length = areaEnd - static_cast<int64_t>(c);
    }
    const int64_t left = static_cast<int64_t>(size - c);
    // A stated length of 500 with 120 bytes left becomes 120, so offset plus size stays inside the
    // packet.
    if (length < 0 || length > left) length = left;

    if (compressed) {
      // Sub-payloads, each a length byte and that many bytes of one whole
      // media object; one that does not fit ends them where it stands.
      int64_t remainder = length;
      // A length of 9 holding 4 and its 4 bytes, then 3 and its 3 bytes, gives two payloads of
      // sizes 4 and 3 and uses 5 + 4 bytes. They share the stream number and key frame flag read
      // above.
      while (remainder > 0) {
        const int64_t n = bytes[c];
        if (n > remainder - 1) break;
        payload.objectStart = true;
        payload.offset = c + 1;
        payload.size = static_cast<size_t>(n);
        packet->payloads.push_back(payload);
        c += static_cast<size_t>(1 + n);
        remainder -= 1 + n;
      }
    } else {
      payload.objectStart = objectOffset == 0;
      payload.offset = c;
      payload.size = static_cast<size_t>(length);
      packet->payloads.push_back(payload);
      c += static_cast<size_t>(length);
    }
  }
  return true;
}
