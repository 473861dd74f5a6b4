// The ASF header objects the splitter uses.
#include "splitters/asf/asf_objects.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/readers/byte_reader.h"

namespace {

// Stream Properties Object, from the position after its GUID and size.
constexpr size_t kStreamTypeOffset = 0;
// These offsets leave out the 24 bytes of GUID and size, which objectBody has already removed.
constexpr size_t kStreamFlagsOffset = 48;
constexpr size_t kTypeSpecificDataOffset = 54;
// The fixed part of a WAVEFORMATEX, up to and including the count of extra bytes that follow it.
constexpr size_t kWaveFormatSize = 18;
constexpr int kStreamNumberMask = 0x7F;
constexpr size_t kBitrateRecordSize = 6;

int clampToInt(uint32_t value) { return static_cast<int>(std::min<uint32_t>(value, INT_MAX)); }

// The bytes of the object found at `o` (after its GUID and size), cut to
// the body; an object whose size does not cover its head gives none.
ByteReader objectBody(const uint8_t* bytes, size_t size, int o) {
  // The search returns a position 24 bytes past the GUID, so start is the GUID itself and cannot
  // be negative.
  const size_t start = static_cast<size_t>(o) - kAsfObjectHeadSize;
  // The search needs 20 bytes from the GUID on but returns a position 24 past it, so o can lie up
  // to 4 bytes beyond the end. This has to be tested before the size field is read.
  if (static_cast<size_t>(o) > size) return ByteReader();
  const uint64_t objectSize = readLE64(bytes + start + 16);
  if (objectSize < kAsfObjectHeadSize) return ByteReader();
  // An object of 100 bytes starting at 40 in a body of 120 has 80 bytes there, which leaves 56
  // after its head.
  const uint64_t inside = std::min<uint64_t>(objectSize, size - start) - kAsfObjectHeadSize;
  return ByteReader(bytes + o, static_cast<size_t>(inside));
}

bool isAudioStream(const ByteReader& object) {
  return object.size() >= kStreamTypeOffset + sizeof(AsfGuid) &&
         std::memcmp(object.data() + kStreamTypeOffset, kAsfAudioMedia.bytes,
                     sizeof(AsfGuid)) == 0;
}

// The audio stream of one Stream Properties Object; false when it is no
// audio stream or its WAVEFORMATEX with the extra bytes does not fit.
bool readAudioStream(ByteReader object, AsfHeaderInfo* info) {
  if (!isAudioStream(object)) return false;
  object.seek(kStreamFlagsOffset);
  const uint16_t flags = object.le16();
  object.seek(kTypeSpecificDataOffset);
  ByteReader wave = object.sub(kWaveFormatSize);
  // One test covers both seeks, the flags and the fixed format part.
  if (!object.ok()) return false;
  const uint16_t formatTag = wave.le16();
  const uint16_t channels = wave.le16();
  const uint32_t sampleRate = wave.le32();
  const uint32_t avgBytesPerSec = wave.le32();
  const uint16_t blockAlign = wave.le16();
  const uint16_t bitsPerSample = wave.le16();
  const uint16_t extraSize = wave.le16();
  ByteReader extra = object.sub(extraSize);
  if (!object.ok()) return false;
  // info is filled in after the last check, so a rejected object leaves it untouched and the
  // caller can try the next one.
  info->hasAudio = true;
  info->streamNumber = flags & kStreamNumberMask;
  info->formatTag = formatTag;
  info->channels = channels;
  info->sampleRate = sampleRate;
  info->avgBytesPerSec = avgBytesPerSec;
  info->blockAlign = blockAlign;
  info->bitsPerSample = bitsPerSample;
  info->codecPrivate.assign(extra.data(), extra.data() + extra.size());
  return true;
}

}  // namespace

int findAsfObject(int start, int count, const uint8_t* bytes, const AsfGuid& guid) {
  // A count below 20 never enters the loop. The first byte is compared by itself to spare most
  // positions the full comparison.
  for (int a = std::max(start, 0); a < count - 19; ++a)
    if (bytes[a] == guid.bytes[0] && std::memcmp(bytes + a, guid.bytes, sizeof(guid)) == 0)
      return a + static_cast<int>(kAsfObjectHeadSize);
  return -1;
}

void parseAsfHeaderBody(const uint8_t* bytes, size_t size, AsfHeaderInfo* info) {
  *info = AsfHeaderInfo();
  const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
  // The search goes on 24 bytes after the last GUID found, not after that object's end, so a match
  // inside the object's data is tried as well.
  for (int o = findAsfObject(0, count, bytes, kAsfStreamPropertiesObject); o >= 0;
       o = findAsfObject(o, count, bytes, kAsfStreamPropertiesObject)) {
    if (readAudioStream(objectBody(bytes, size, o), info)) break;
  }

  const int file = findAsfObject(0, count, bytes, kAsfFilePropertiesObject);
  if (file >= 0) {
    ByteReader properties = objectBody(bytes, size, file);
    // Sets the Maximum Bitrate as a fallback, which the average found below replaces: with 200000
    // here and a record of 128000, the result is 128000.
    if (properties.read(info->fileProperties, kAsfFilePropertiesSize))
      info->bitrate = clampToInt(readLE32(info->fileProperties + kAsfMaxBitrateOffset));
  }

  const int rates = findAsfObject(0, count, bytes, kAsfStreamBitratePropertiesObject);
  // The records are matched by stream number, so the audio stream has to be chosen before this
  // step.
  if (rates >= 0 && info->hasAudio) {
    ByteReader records = objectBody(bytes, size, rates);
    const uint16_t recordCount = records.le16();
    // The stated count is not enough by itself: has() ends the loop when the object runs out of
    // whole records.
    for (uint16_t i = 0; i < recordCount && records.has(kBitrateRecordSize); ++i) {
      const uint16_t flags = records.le16();
      const uint32_t average = records.le32();
      // The upper bits of flags are masked off before the comparison, so 0x0102 matches stream 2.
      if ((flags & kStreamNumberMask) == info->streamNumber) {
        info->bitrate = clampToInt(average);
        break;
      }
    }
  }
}
