// Hand-made ISO media and QuickTime files.
#include "tests/isobmff/mp4_builder.h"

#include <cstring>

namespace mp4test {

namespace {

// Builds media files as byte vectors from the inside out. Payloads are written with ByteWriter,
// joined with concat and wrapped by box or fullBox, which need the finished payload because the
// size goes in front of it. buildFile drives the whole path for a SimpleFile: mediaData lays the
// samples into one mdat, and buildMovie writes tables whose chunk offsets point at them. Both walk
// tracks and samples in the same order; if one changed alone, the offsets would name the wrong
// bytes.
uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

}  // namespace

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The size counts the 8 header bytes too, so an empty payload gives a box of size 8.
Bytes box(const std::string& type, const Bytes& payload) {
  return ByteWriter().be32(payload.size() + 8).text(type).bytes(payload).take();
}

// The size of 1 sends a reader to the 64-bit size behind the type, which counts all 16 header
// bytes: a 20-byte payload gives 36.
Bytes largeBox(const std::string& type, const Bytes& payload) {
  return ByteWriter().be32(1).text(type).be64(payload.size() + 16).bytes(payload).take();
}

Bytes openBox(const std::string& type, const Bytes& payload) {
  return ByteWriter().be32(0).text(type).bytes(payload).take();
}

// Version and flags go in as part of the payload, so the size written is the payload's plus 12.
Bytes fullBox(const std::string& type, int version, uint32_t flags, const Bytes& payload) {
  return box(type, ByteWriter().u8(version).be24(flags).bytes(payload).take());
}

Bytes ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  ByteWriter w;
  w.text(major).be32(0x200);
  for (const std::string& brand : compatible) w.text(brand);
  return box("ftyp", w.data());
}

// The version picks the width of the times and the duration and must also reach fullBox, or a
// reader would take the fields at the wrong offsets.
Bytes mvhd(uint32_t timeScale, uint64_t duration, int version) {
  ByteWriter w;
  if (version == 1)
    w.be64(0).be64(0).be32(timeScale).be64(duration);
  else
    w.be32(0).be32(0).be32(timeScale).be32(duration);
  // Rate, volume, reserved, matrix, pre-defined, next track id.
  w.be32(0x10000).be16(0x100).fill(10).fill(36).fill(24).be32(2);
  return fullBox("mvhd", version, 0, w.data());
}

// The count is written as given and not taken from the list, because a table with a constant size
// has a count but no list.
Bytes stsz(uint32_t constantSize, uint32_t count, const std::vector<uint32_t>& sizes) {
  ByteWriter w;
  w.be32(constantSize).be32(count);
  for (uint32_t size : sizes) w.be32(size);
  return fullBox("stsz", 0, 0, w.data());
}

Bytes stz2(int fieldSize, const std::vector<uint32_t>& sizes) {
  ByteWriter w;
  w.be24(0).u8(fieldSize).be32(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (fieldSize == 4) {
      // Two sizes share a byte, the first in the high half, and an odd count leaves the last low
      // half 0: sizes 3, 5, 7 become 0x35, 0x70. Each size must be below 16, or it spills out of
      // its half.
      if (i % 2 == 0) w.u8((sizes[i] << 4) | (i + 1 < sizes.size() ? sizes[i + 1] : 0));
    } else {
      w.be(sizes[i], fieldSize / 8);
    }
  }
  return fullBox("stz2", 0, 0, w.data());
}

Bytes stco(const std::vector<uint64_t>& offsets) {
  ByteWriter w;
  w.be32(offsets.size());
  for (uint64_t offset : offsets) w.be32(offset);
  return fullBox("stco", 0, 0, w.data());
}

Bytes co64(const std::vector<uint64_t>& offsets) {
  ByteWriter w;
  w.be32(offsets.size());
  for (uint64_t offset : offsets) w.be64(offset);
  return fullBox("co64", 0, 0, w.data());
}

Bytes stsc(const std::vector<std::array<uint32_t, 3>>& entries) {
  ByteWriter w;
  w.be32(entries.size());
  for (const auto& e : entries) w.be32(e[0]).be32(e[1]).be32(e[2]);
  return fullBox("stsc", 0, 0, w.data());
}

Bytes stts(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  ByteWriter w;
  w.be32(entries.size());
  for (const auto& e : entries) w.be32(e.first).be32(e.second);
  return fullBox("stts", 0, 0, w.data());
}

Bytes ctts(int version, const std::vector<std::pair<uint32_t, int32_t>>& entries) {
  ByteWriter w;
  w.be32(entries.size());
  // The cast keeps the bit pattern, so an offset of -1 is written as 0xFFFFFFFF.
  for (const auto& e : entries) w.be32(e.first).be32(static_cast<uint32_t>(e.second));
  return fullBox("ctts", version, 0, w.data());
}

Bytes stss(const std::vector<uint32_t>& numbers) {
  ByteWriter w;
  w.be32(numbers.size());
  for (uint32_t n : numbers) w.be32(n);
  return fullBox("stss", 0, 0, w.data());
}

Bytes soundEntry(const SoundEntry& e) {
  ByteWriter w;
  w.fill(6).be16(1);  // reserved, data reference index
  if (e.version == 2) {
    w.be16(2).be16(0).be32(0);
    w.be16(3).be16(16).be16(0xFFFE).be16(0).be32(0x10000);
    // 72 is the entry's length ahead of its children: 8 bytes of box header, 8 up to the data
    // reference index, 20 of fixed fields and 36 from here on.
    w.be32(72).be64(bitsOf(e.rate64)).be32(e.channels32).be32(0x7F000000).be32(e.bitsPerChannel);
    w.be32(0).be32(e.bytesPerAudioPacket).be32(e.framesPerAudioPacket);
  } else {
    w.be16(e.version).be16(0).be32(0);
    w.be16(e.channels).be16(e.sampleSize).be16(static_cast<uint16_t>(e.compressionId)).be16(0);
    // Only the low 16 bits of the rate fit the whole part: 44100 becomes 0xAC440000, while 96000
    // would leave 30464.
    w.be32(static_cast<uint64_t>(e.rate & 0xFFFF) << 16);
    if (e.version == 1 && e.quickTimeFields)
      w.be32(e.samplesPerPacket).be32(e.bytesPerPacket).be32(e.bytesPerFrame).be32(e.bytesPerSample);
  }
  w.bytes(e.children);
  return box(e.type, w.data());
}

namespace {

// A descriptor with its size in one byte, or four 7-bit groups when larger.
Bytes descriptor(uint8_t tag, const Bytes& body) {
  ByteWriter w;
  w.u8(tag);
  if (body.size() < 0x80) {
    w.u8(body.size());
  } else {
    const size_t n = body.size();
    // The top bit says that another group follows, so the last byte goes without it. A body of 300
    // bytes gives 0x80 0x80 0x82 0x2C, as 2 * 128 + 44 = 300.
    w.u8(0x80 | ((n >> 21) & 0x7F)).u8(0x80 | ((n >> 14) & 0x7F)).u8(0x80 | ((n >> 7) & 0x7F)).u8(n & 0x7F);
  }
  return w.bytes(body).take();
}

}  // namespace

Bytes esds(uint8_t objectType, const Bytes& decoderInfo, uint32_t avgBitrate, uint32_t maxBitrate) {
  ByteWriter config;
  config.u8(objectType).u8(0x15).be24(0).be32(maxBitrate).be32(avgBitrate);
  // Empty information leaves the whole descriptor out instead of writing one of length 0.
  if (!decoderInfo.empty()) config.bytes(descriptor(0x05, decoderInfo));
  ByteWriter es;
  es.be16(1).u8(0).bytes(descriptor(0x04, config.data())).bytes(descriptor(0x06, {0x02}));
  return fullBox("esds", 0, 0, descriptor(0x03, es.data()));
}

Bytes stsd(const std::vector<Bytes>& entries) {
  return fullBox("stsd", 0, 0, ByteWriter().be32(entries.size()).bytes(concat(entries)).take());
}

Bytes trak(const TrackSpec& t) {
  ByteWriter tkhd;
  // The same headerVersion must choose the field widths here and in mdhd and be passed to both
  // fullBox calls below.
  if (t.headerVersion == 1)
    tkhd.be64(0).be64(0).be32(t.id).be32(0).be64(t.mediaDuration);
  else
    tkhd.be32(0).be32(0).be32(t.id).be32(0).be32(t.mediaDuration);
  tkhd.fill(8).be16(0).be16(0).be16(0x100).be16(0).fill(36).be32(0).be32(0);
  ByteWriter mdhd;
  if (t.headerVersion == 1)
    mdhd.be64(0).be64(0).be32(t.timeScale).be64(t.mediaDuration);
  else
    mdhd.be32(0).be32(0).be32(t.timeScale).be32(t.mediaDuration);
  mdhd.be16(0x55C4).be16(0);
  const Bytes hdlr = fullBox("hdlr", 0, 0, ByteWriter().be32(0).text(t.handler).fill(12).u8(0).take());
  Bytes stbl = t.stsd;
  for (const Bytes& table : t.tables) stbl = concat({stbl, table});
  const Bytes minf = box("minf", box("stbl", stbl));
  const Bytes mdia = box("mdia", concat({fullBox("mdhd", t.headerVersion, 0, mdhd.data()), hdlr, minf}));
  return box("trak", concat({fullBox("tkhd", t.headerVersion, 3, tkhd.data()), mdia}));
}

Bytes moov(uint32_t timeScale, uint64_t duration, const std::vector<Bytes>& traks) {
  return box("moov", concat({mvhd(timeScale, duration), concat(traks)}));
}

namespace {

// dataStart is the file position of the first sample byte. The running offset carries on from one
// track into the next, just as the samples lie in the mdat.
Bytes buildMovie(const SimpleFile& file, uint64_t dataStart) {
  std::vector<Bytes> traks;
  uint64_t offset = dataStart;
  for (const SimpleTrack& t : file.tracks) {
    std::vector<uint64_t> chunkOffsets;
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < t.samples.size(); ++i) {
      // A chunk starts at each multiple of samplesPerChunk, which must not be 0.
      if (i % t.samplesPerChunk == 0) chunkOffsets.push_back(offset);
      sizes.push_back(static_cast<uint32_t>(t.samples[i].size()));
      offset += t.samples[i].size();
    }
    std::vector<std::array<uint32_t, 3>> chunks = {{1, t.samplesPerChunk, 1}};
    // A short last chunk needs its own stsc entry. Ten samples in chunks of 4 give {1, 4, 1} and
    // {3, 2, 1}; three samples make a single chunk, so the first entry is changed to {1, 3, 1}.
    const uint32_t rest = static_cast<uint32_t>(t.samples.size() % t.samplesPerChunk);
    if (rest && chunkOffsets.size() > 1)
      chunks.push_back({static_cast<uint32_t>(chunkOffsets.size()), rest, 1});
    else if (rest)
      chunks[0][1] = rest;
    TrackSpec spec;
    spec.id = t.id;
    spec.handler = t.handler;
    spec.timeScale = t.timeScale;
    spec.mediaDuration = static_cast<uint64_t>(t.samples.size()) * t.duration;
    spec.stsd = stsd({t.entry});
    spec.tables = {stts({{static_cast<uint32_t>(t.samples.size()), t.duration}}), stsc(chunks),
                   stsz(0, static_cast<uint32_t>(sizes.size()), sizes), stco(chunkOffsets)};
    for (const Bytes& extra : t.extraTables) spec.tables.push_back(extra);
    traks.push_back(trak(spec));
  }
  return moov(file.movieTimeScale, file.movieDuration, traks);
}

Bytes mediaData(const SimpleFile& file) {
  Bytes data;
  for (const SimpleTrack& t : file.tracks)
    for (const Bytes& sample : t.samples) data.insert(data.end(), sample.begin(), sample.end());
  return box("mdat", data);
}

}  // namespace

Bytes buildFile(const SimpleFile& file) {
  const Bytes type = file.fileType ? ftyp(file.major) : Bytes();
  const Bytes data = mediaData(file);
  // The first sample lies behind the file type box and the 8-byte mdat header.
  if (file.mediaFirst)
    return concat({type, data, buildMovie(file, type.size() + 8)});
  // The movie's size does not depend on its offsets: measure, then build.
  const size_t movieSize = buildMovie(file, 0).size();
  return concat({type, buildMovie(file, type.size() + movieSize + 8), data});
}

std::vector<Bytes> numberedSamples(int count, int size) {
  std::vector<Bytes> samples;
  for (int i = 0; i < count; ++i) {
    Bytes sample(static_cast<size_t>(size + i % 7));
    // Values wrap at 256. Packet 2 starts 62, 63, 64, and since 31 is odd, the first bytes repeat
    // only after 256 packets.
    for (size_t j = 0; j < sample.size(); ++j) sample[j] = static_cast<uint8_t>(i * 31 + j);
    samples.push_back(sample);
  }
  return samples;
}

}  // namespace mp4test
