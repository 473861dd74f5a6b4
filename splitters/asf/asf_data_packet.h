// One ASF data packet: its length-typed fields, and the payloads it carries
// with the compressed ones opened into their sub-payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Length types of the packet's fields: 0 absent, 1 a byte, 2 a u16, 3 a u32.
size_t asfFieldSize(int type);
// Whether a field of `type` at `cursor` lies inside [0, end).
bool asfFieldFits(int type, size_t cursor, size_t end);
// Reads a field of `type` at *cursor (which the caller has checked with
// asfFieldFits) and moves the cursor past it; type 0 gives `absent`.
uint32_t readAsfField(int type, const uint8_t* bytes, size_t* cursor, uint32_t absent);

struct AsfPayload {
  int stream = 0;  // bits 0-6 of the stream number byte
  bool keyFrame = false;
  // The payload begins a media object: its offset into the object is 0, or
  // it is a sub-payload of a compressed payload (each a whole object).
  bool objectStart = false;
  size_t offset = 0;  // of its bytes in the packet
  size_t size = 0;
};

struct AsfDataPacket {
  uint32_t sendTime = 0;  // milliseconds
  uint16_t duration = 0;  // milliseconds
  std::vector<AsfPayload> payloads;
};

// Parses `size` bytes of one data packet into `packet` (its payload list
// reused). False when the packet's head does not fit: the error-correction
// data, the flags, Packet Length, Sequence, Padding Length, the times or
// the payload flags run past the end, or Packet Length is above `size`.
// Payloads are read while their fields fit; one whose length runs past the
// packet keeps the bytes left. A packet without payloads is parsed.
bool parseAsfDataPacket(const uint8_t* bytes, size_t size, AsfDataPacket* packet);
