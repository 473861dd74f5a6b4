// Hand-made ISO media and QuickTime files for the suites: boxes, sample
// tables, sound sample entries, tracks and whole small files whose sample
// tables point at their samples.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/byte_writer.h"

namespace mp4test {

using aktest::Bytes;
using aktest::ByteWriter;

Bytes concat(const std::vector<Bytes>& parts);
// A box with an 8-byte header around the payload.
Bytes box(const std::string& type, const Bytes& payload);
// A box with a 16-byte header (size 1 and a 64-bit size).
Bytes largeBox(const std::string& type, const Bytes& payload);
// A box whose size field is 0 (to the end of its parent or file).
Bytes openBox(const std::string& type, const Bytes& payload);
// A box that starts with version and flags.
Bytes fullBox(const std::string& type, int version, uint32_t flags, const Bytes& payload);

Bytes ftyp(const std::string& major = "M4A ", const std::vector<std::string>& compatible = {"isom"});
Bytes mvhd(uint32_t timeScale, uint64_t duration, int version = 0);

// Sample tables.
Bytes stsz(uint32_t constantSize, uint32_t count, const std::vector<uint32_t>& sizes = {});
Bytes stz2(int fieldSize, const std::vector<uint32_t>& sizes);
Bytes stco(const std::vector<uint64_t>& offsets);
Bytes co64(const std::vector<uint64_t>& offsets);
// Entries of first chunk, samples per chunk, description index.
Bytes stsc(const std::vector<std::array<uint32_t, 3>>& entries);
// Entries of sample count and delta.
Bytes stts(const std::vector<std::pair<uint32_t, uint32_t>>& entries);
// Entries of sample count and offset; version 1 offsets are signed.
Bytes ctts(int version, const std::vector<std::pair<uint32_t, int32_t>>& entries);
// 1-based sample numbers.
Bytes stss(const std::vector<uint32_t>& numbers);

// A sound sample entry in ISO or QuickTime form.
struct SoundEntry {
  std::string type = "mp4a";
  int version = 0;  // QuickTime 0, 1 or 2
  // False: a version-1 entry in ISO form, without the QuickTime fields.
  bool quickTimeFields = true;
  uint16_t channels = 2;
  uint16_t sampleSize = 16;
  uint32_t rate = 44100;  // whole Hz; the 16.16 field holds rate << 16
  int16_t compressionId = 0;
  // Version 1.
  uint32_t samplesPerPacket = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t bytesPerSample = 2;
  // Version 2.
  double rate64 = 0;
  uint32_t channels32 = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t bytesPerAudioPacket = 0;
  uint32_t framesPerAudioPacket = 0;
  // Child boxes behind the fields.
  Bytes children;
};
Bytes soundEntry(const SoundEntry& entry);
// An 'esds' box: ES descriptor, decoder configuration of the object type,
// and decoder-specific information when `decoderInfo` is not empty.
Bytes esds(uint8_t objectType, const Bytes& decoderInfo, uint32_t avgBitrate = 128000,
           uint32_t maxBitrate = 0);
// An 'stsd' box over entries (each a whole box).
Bytes stsd(const std::vector<Bytes>& entries);

struct TrackSpec {
  uint32_t id = 1;
  std::string handler = "soun";
  uint32_t timeScale = 44100;
  uint64_t mediaDuration = 0;
  int headerVersion = 0;  // of tkhd and mdhd
  // The 'stsd' box and the other tables, each a whole box.
  Bytes stsd;
  std::vector<Bytes> tables;
};
Bytes trak(const TrackSpec& track);
Bytes moov(uint32_t timeScale, uint64_t duration, const std::vector<Bytes>& traks);

// A file whose samples lie in one 'mdat' behind the movie, in chunks of
// `samplesPerChunk`, each track's chunks after the previous track's.
struct SimpleTrack {
  uint32_t id = 1;
  std::string handler = "soun";
  uint32_t timeScale = 44100;
  Bytes entry = soundEntry(SoundEntry());
  std::vector<Bytes> samples;
  uint32_t samplesPerChunk = 4;
  uint32_t duration = 1024;  // of every sample
  // Extra tables (ctts, stss), each a whole box.
  std::vector<Bytes> extraTables;
};
struct SimpleFile {
  std::string major = "M4A ";
  bool fileType = true;
  uint32_t movieTimeScale = 1000;
  uint64_t movieDuration = 1000;
  std::vector<SimpleTrack> tracks;
  // 'mdat' ahead of the movie instead of behind it.
  bool mediaFirst = false;
};
Bytes buildFile(const SimpleFile& file);

// Samples of `count` packets with distinct bytes: packet i is `size` + (i %
// 7) bytes.
std::vector<Bytes> numberedSamples(int count, int size = 100);

}  // namespace mp4test
