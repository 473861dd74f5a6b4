// Hand-made ADTS streams for the AAC suites: frames built from their
// header fields, the header fields' places for patches and mutations, and
// a real stream's headers rewritten in the CRC-protected form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/byte_writer.h"
#include "tests/support/mutations.h"

namespace aactest {

using aktest::Bytes;

struct AdtsFrameSpec {
  int payload = 100;
  int frequencyIndex = 4;  // 44.1 kHz
  int channels = 2;
  bool crc = false;        // a 9-byte protected header (CRC 0xABCD, never checked)
  int id = 0;              // 1: MPEG-2
  int profile = 1;         // LC
};

// One ADTS frame. Payload byte i is (seed + 7 i) & 0x7F: below 0x80, so no
// sync word hides in it, and its first byte tells frames apart.
Bytes adtsFrame(const AdtsFrameSpec& spec = AdtsFrameSpec(), BYTE seed = 0);
// `count` frames built from `spec`, frame i seeded with i.
Bytes adtsFrames(int count, const AdtsFrameSpec& spec = AdtsFrameSpec());

// A header field: `bits` wide at `bitOffset` bits from the frame start.
struct AdtsField {
  size_t bitOffset;
  int bits;
};
constexpr AdtsField kAdtsProtectionAbsent = {15, 1};
constexpr AdtsField kAdtsFrequencyIndex = {18, 4};
constexpr AdtsField kAdtsChannels = {23, 3};
constexpr AdtsField kAdtsFrameLength = {30, 13};
// Writes the field of the frame at `at`; nothing when it lies outside.
void setAdtsField(Bytes* bytes, size_t at, const AdtsField& field, uint64_t value);
// The frame length field of the header at `at`; 0 when it lies outside.
int adtsFrameLength(const Bytes& bytes, size_t at);

// The start of every whole frame, following the length fields from byte 0.
std::vector<size_t> adtsFrameStarts(const Bytes& bytes);
// Where a robustness run aims in an ADTS stream: its headers, and the
// frame length, channel configuration, sampling index and protection bit
// with their edge values.
aktest::MutationTargets adtsMutationTargets(const Bytes& bytes);

// The stream with every 7-byte ADTS header rewritten as a protected 9-byte
// one (CRC 0x0000, never checked); other bytes stay as they are. Frames
// are followed from byte 0; bytes behind the last whole frame are kept.
Bytes withCrcHeaders(const Bytes& adts);

}  // namespace aactest
