// The RealAudio header ('.', 'r', 'a', 0xFD, then a version 4 or 5 layout)
// that RealMedia stream headers and the RealAudio decoder's input types
// carry: finding it and reading the fields the container and the decoder
// use. All multi-byte fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct RealAudioHeader {
  // Where the signature starts in the bytes searched.
  size_t offset = 0;
  uint16_t headerVersion = 0;  // 4 or 5
  uint16_t flavor = 0;
  uint32_t codedFrameSize = 0;
  uint16_t subPacketHeight = 0;
  uint16_t frameSize = 0;
  uint16_t subPacketSize = 0;
  uint16_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint16_t channels = 0;
  // The codec's four-character code as stored; only when the header holds
  // one (version 5 always; version 4 when its code is 4 bytes long).
  bool hasCodecCode = false;
  char codecCode[4] = {};
  // The codec data behind its length field: codecDataLength bytes from
  // codecDataOffset of the bytes searched; the declared length is cut to the
  // bytes there are.
  size_t codecDataOffset = 0;
  uint32_t codecDataLength = 0;
  uint32_t declaredCodecDataLength = 0;
};

enum class RealAudioHeaderStatus {
  kFound,
  // No '.', 'r', 'a' in the range searched.
  kNoSignature,
  // A header version other than 4 and 5.
  kUnknownVersion,
  // The bytes end inside the fields of the header's version.
  kTruncated,
};

// Searches bytes [from, size - 4) of `data` for the first '.', 'r', 'a' and
// reads the header that starts there. Fields are filled only on kFound.
RealAudioHeaderStatus findRealAudioHeader(const uint8_t* data, size_t size, size_t from,
                                          RealAudioHeader* header);

// The code with 'a' to 'z' turned to 'A' to 'Z', as a little-endian number
// (the Data1 of its four-character-code subtype).
uint32_t upperCaseCodecCode(const char code[4]);
