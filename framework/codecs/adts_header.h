// One ADTS frame header: its fields, the values derived from them, and the
// decoding of the 7- or 9-byte header from bytes.
#pragma once

#include <cstdint>

#include "platform/win32.h"

struct AdtsHeader {
  int syncword = 0;
  int id = 0;
  int layer = 0;
  int protectionAbsent = 0;
  int profile = 0;
  int samplingFrequencyIndex = 0;
  int privateBit = 0;
  int channelConfiguration = 0;
  int originalCopy = 0;
  int home = 0;
  int copyrightIdBit = 0;
  int copyrightIdStart = 0;
  int frameLength = 0;
  int bufferFullness = 0;
  int rawDataBlocks = 0;
  int crc = 0;

  int32_t payloadLength = 0;
  int32_t byteRate = 0;
  int64_t frameDuration = 0;

  int headerLength() const { return protectionAbsent ? 7 : 9; }
  int sampleRate() const;
};

enum {
  kAdtsShortHeaderLength = 7,
  kAdtsLongHeaderLength = 9,
  kAdtsSampleRateCount = 12,
};

// The sample rate of a frequency index; 0 for an index of 12 or more.
int adtsSampleRate(int samplingFrequencyIndex);

// Whether the two bytes begin with the 12-bit sync word 0xFFF.
inline bool isAdtsSync(BYTE first, BYTE second) {
  return first == 0xFF && (second & 0xF0) == 0xF0;
}

// The header length that the protection bit of a header's second byte asks for.
inline int adtsHeaderLength(BYTE second) {
  return (second & 0x01) ? kAdtsShortHeaderLength : kAdtsLongHeaderLength;
}

// Decodes the header at `bytes` (at least headerLength bytes, 7 or 9, as the
// second byte's protection bit says) and derives payloadLength, byteRate and
// frameDuration. False, with *header partly filled, when fewer bytes are
// given, the sync word is missing, the layer is not 0, the frequency index is
// 12 or more, or the frame is not longer than its header.
bool decodeAdtsHeader(const BYTE* bytes, int size, AdtsHeader* header);
