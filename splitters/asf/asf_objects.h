// The ASF Header Object's contents that the splitter uses: the object GUIDs
// as stored, the byte search for an object, and the audio stream, file
// properties and bitrate taken from a header body held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A GUID in its 16-byte stored form (Data1 to Data3 little-endian).
struct AsfGuid {
  uint8_t bytes[16];
};

constexpr AsfGuid makeAsfGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  return {{static_cast<uint8_t>(d1), static_cast<uint8_t>(d1 >> 8), static_cast<uint8_t>(d1 >> 16),
           static_cast<uint8_t>(d1 >> 24), static_cast<uint8_t>(d2), static_cast<uint8_t>(d2 >> 8),
           static_cast<uint8_t>(d3), static_cast<uint8_t>(d3 >> 8), static_cast<uint8_t>(d4 >> 56),
           static_cast<uint8_t>(d4 >> 48), static_cast<uint8_t>(d4 >> 40),
           static_cast<uint8_t>(d4 >> 32), static_cast<uint8_t>(d4 >> 24),
           static_cast<uint8_t>(d4 >> 16), static_cast<uint8_t>(d4 >> 8),
           static_cast<uint8_t>(d4)}};
}

constexpr AsfGuid kAsfHeaderObject =
    makeAsfGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
constexpr AsfGuid kAsfDataObject = makeAsfGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6CULL);
constexpr AsfGuid kAsfStreamPropertiesObject =
    makeAsfGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ULL);
constexpr AsfGuid kAsfFilePropertiesObject =
    makeAsfGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ULL);
constexpr AsfGuid kAsfStreamBitratePropertiesObject =
    makeAsfGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2ULL);
constexpr AsfGuid kAsfAudioMedia = makeAsfGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442BULL);

// Sizes of the fixed parts: the Header Object up to its body, the Data
// Object up to its first packet, the File Properties data.
constexpr size_t kAsfHeaderObjectSize = 30;
constexpr size_t kAsfDataObjectHeaderSize = 50;
constexpr size_t kAsfFilePropertiesSize = 80;
// A GUID and an Object Size lead every object.
constexpr size_t kAsfObjectHeadSize = 24;

// Offsets in the File Properties data.
constexpr size_t kAsfSendDurationOffset = 48;
constexpr size_t kAsfMaxPacketSizeOffset = 72;
constexpr size_t kAsfMaxBitrateOffset = 76;

// For a = start, start + 1, ... while a < count - 19, the first a where
// `guid` stands gives a + 24, the position after the object's GUID and
// size; -1 when there is none. A raw byte search: a GUID is found inside
// other objects too.
int findAsfObject(int start, int count, const uint8_t* bytes, const AsfGuid& guid);

// What the header body gives.
struct AsfHeaderInfo {
  // The chosen stream: the first Stream Properties Object of an audio stream
  // whose WAVEFORMATEX lies inside the object and the bytes; 0 when none.
  int streamNumber = 0;
  bool hasAudio = false;
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  std::vector<uint8_t> codecPrivate;  // the cbSize extra bytes
  // The File Properties data as stored; all zero when none fits.
  uint8_t fileProperties[kAsfFilePropertiesSize] = {};
  // The chosen stream's average bitrate, else the Maximum Bitrate, else 0;
  // held to the int range.
  int bitrate = 0;
};

// Reads the objects the splitter uses from `size` bytes of header body;
// every field must lie inside its object and the bytes.
void parseAsfHeaderBody(const uint8_t* bytes, size_t size, AsfHeaderInfo* info);
