// The head of a stream: descriptor, header and seek table.
#include "platform/ape/stream_header.h"

#include <cstring>

#include "platform/ape/ape_io.h"
#include "platform/ape/ape_types.h"

namespace ape {

namespace {

// Converts the head of a stream between structs and little-endian bytes, and checks one read from
// a CIO. readStreamInfo steps over leading tags, then takes the descriptor, the header and the
// seek table in turn, testing the sizes of one part before they place the next read or size a
// buffer. Its reads end in readUpTo, which seeks to an absolute offset first, so none depends on
// where another left off. The serialize and parse functions must agree on every field offset.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  // Each byte is widened first, as a byte of 0x80 or more shifted by 24 would overflow a signed
  // int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Streams address at most 2 GiB - 1 bytes through the 32-bit CIO.
constexpr int64_t kMaxStreamBytes = 0x7FFFFFFF;
// Far above what any encoder writes (73728 x 16), so that a frame's PCM
// stays within a bounded buffer.
constexpr uint32_t kMaxBlocksPerFrame = 1u << 22;
constexpr uint32_t kMaxSampleRate = 1u << 20;
constexpr uint32_t kMaxWavHeaderBytes = 1u << 24;

// Skips ID3v2 tags at `position`; the offset of what follows them.
int64_t skipId3v2(CIO* io, int64_t position, int64_t size) {
  // The cap bounds the work on a stream made of nothing but tags.
  for (int tags = 0; tags < 16; ++tags) {
    uint8_t h[10];
    // Too few bytes for a tag is no error here; the caller's own read at this offset reports it.
    if (!readAt(io, position, h, 10)) return position;
    // An ID3v2 tag has no 0xFF version byte and no size byte with its top bit set, so anything
    // else is taken as the start of the stream proper.
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80))
      return position;
    // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257, and the tag's own
    // 10-byte header makes it 267.
    int64_t length = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
    length += 10;
    if (h[5] & 0x10) length += 10;  // footer
    // A tag that claims to run past the known end is not skipped. With an unknown size (0) this
    // test is off.
    if (size > 0 && position + length > size) return position;
    position += length;
  }
  return position;
}

}  // namespace

void serializeDescriptor(const Descriptor& d, uint8_t out[kDescriptorBytes]) {
  // Also clears bytes 6 and 7, which no field below fills.
  std::memset(out, 0, kDescriptorBytes);
  std::memcpy(out, "MAC ", 4);
  put16(out + 4, d.version);
  put32(out + 8, d.descriptorBytes);
  put32(out + 12, d.headerBytes);
  put32(out + 16, d.seekTableBytes);
  put32(out + 20, d.wavHeaderBytes);
  put32(out + 24, uint32_t(d.frameDataBytes));
  put32(out + 28, uint32_t(d.frameDataBytes >> 32));
  put32(out + 32, d.terminatingBytes);
  std::memcpy(out + 36, d.md5, 16);
}

void serializeHeader(const Header& h, uint8_t out[kHeaderBytes]) {
  put16(out, h.compressionLevel);
  put16(out + 2, h.formatFlags);
  put32(out + 4, h.blocksPerFrame);
  put32(out + 8, h.finalFrameBlocks);
  put32(out + 12, h.totalFrames);
  put16(out + 16, h.bitsPerSample);
  put16(out + 18, h.channels);
  put32(out + 20, h.sampleRate);
}

bool parseDescriptor(const uint8_t in[kDescriptorBytes], Descriptor* d) {
  // On a mismatch *d is left untouched.
  if (std::memcmp(in, "MAC ", 4) != 0) return false;
  d->version = le16(in + 4);
  d->descriptorBytes = le32(in + 8);
  d->headerBytes = le32(in + 12);
  d->seekTableBytes = le32(in + 16);
  d->wavHeaderBytes = le32(in + 20);
  d->frameDataBytes = uint64_t(le32(in + 24)) | uint64_t(le32(in + 28)) << 32;
  d->terminatingBytes = le32(in + 32);
  std::memcpy(d->md5, in + 36, 16);
  return true;
}

void parseHeader(const uint8_t in[kHeaderBytes], Header* h) {
  h->compressionLevel = le16(in);
  h->formatFlags = le16(in + 2);
  h->blocksPerFrame = le32(in + 4);
  h->finalFrameBlocks = le32(in + 8);
  h->totalFrames = le32(in + 12);
  h->bitsPerSample = le16(in + 16);
  h->channels = le16(in + 18);
  h->sampleRate = le32(in + 20);
}

bool readAt(CIO* io, int64_t position, void* buffer, uint32_t bytes) {
  // A failure (-1) and a short count both differ from the count asked for.
  return readUpTo(io, position, buffer, bytes) == int64_t(bytes);
}

int64_t readUpTo(CIO* io, int64_t position, void* buffer, uint32_t bytes) {
  // Checked before the offset is narrowed to int for Seek.
  if (position < 0 || position > kMaxStreamBytes) return -1;
  if (io->Seek(int(position), APE_FILE_BEGIN) != 0) return -1;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < bytes) {
    unsigned int got = 0;
    // An error after some bytes have arrived still returns their count; -1 means that nothing was
    // read.
    if (io->Read(p + total, bytes - total, &got) != 0) return total ? int64_t(total) : -1;
    // A successful read of zero bytes is the end of the data; without this exit the loop would
    // never finish.
    if (got == 0) break;
    total += got;
  }
  return total;
}

// After an error *info holds whatever was filled in up to that point, so use it only on
// APE_ERROR_SUCCESS.
int readStreamInfo(CIO* io, StreamInfo* info) {
  const int sizeReported = io->GetSize();
  const int64_t size = sizeReported > 0 ? sizeReported : 0;  // 0: unknown
  *info = StreamInfo();
  info->start = skipId3v2(io, 0, size);

  uint8_t buffer[kDescriptorBytes];
  // Six bytes cover the magic and the version, so another version is reported as such before a
  // full descriptor is demanded.
  if (!readAt(io, info->start, buffer, 6)) return APE_ERROR_IO_READ;
  if (std::memcmp(buffer, "MAC ", 4) != 0) return APE_ERROR_INVALID_INPUT_FILE;
  const int version = le16(buffer + 4);
  if (version < kStreamVersion || version > 3999) return APE_ERROR_UNSUPPORTED_FILE_VERSION;
  if (!readAt(io, info->start, buffer, kDescriptorBytes)) return APE_ERROR_IO_READ;
  Descriptor& d = info->descriptor;
  parseDescriptor(buffer, &d);
  // Parts may be longer than the known fields but not shorter. The upper limits also keep the
  // 64-bit offset sums below far from overflow.
  if (d.descriptorBytes < kDescriptorBytes || d.descriptorBytes > 4096 || d.headerBytes < kHeaderBytes ||
      d.headerBytes > 4096 || d.wavHeaderBytes > kMaxWavHeaderBytes || d.seekTableBytes > kMaxStreamBytes ||
      d.frameDataBytes > uint64_t(kMaxStreamBytes))
    return APE_ERROR_INVALID_INPUT_FILE;

  uint8_t headerBytes[kHeaderBytes];
  // Placed by the declared descriptor size, so extra bytes after the known fields are stepped
  // over.
  if (!readAt(io, info->start + d.descriptorBytes, headerBytes, kHeaderBytes)) return APE_ERROR_IO_READ;
  Header& h = info->header;
  parseHeader(headerBytes, &h);
  if (h.compressionLevel < 1000 || h.compressionLevel > 5000 || h.compressionLevel % 1000 != 0 ||
      (h.channels != 1 && h.channels != 2) ||
      (h.bitsPerSample != 8 && h.bitsPerSample != 16 && h.bitsPerSample != 24) || h.sampleRate == 0 ||
      h.sampleRate > kMaxSampleRate || h.blocksPerFrame == 0 || h.blocksPerFrame > kMaxBlocksPerFrame)
    return APE_ERROR_INVALID_INPUT_FILE;
  if (h.totalFrames == 0) return APE_ERROR_NO_AUDIO;
  // The table may have spare entries but not too few. The product is 64-bit because 0x40000001
  // frames * 4 would wrap to 4 in 32 bits.
  if (h.finalFrameBlocks == 0 || h.finalFrameBlocks > h.blocksPerFrame ||
      uint64_t(h.totalFrames) * 4 > d.seekTableBytes)
    return APE_ERROR_INVALID_INPUT_FILE;
  // Every frame but the last is full: 3 frames of 73728 with 1000 in the last make 2 * 73728 +
  // 1000 = 148456.
  info->totalBlocks = int64_t(h.totalFrames - 1) * h.blocksPerFrame + h.finalFrameBlocks;
  if (info->totalBlocks > 0x7FFFFFFF) return APE_ERROR_INVALID_INPUT_FILE;

  const int64_t seekTableStart = info->start + d.descriptorBytes + d.headerBytes;
  info->frameDataStart = seekTableStart + d.seekTableBytes + d.wavHeaderBytes;
  info->frameDataEnd = info->frameDataStart + int64_t(d.frameDataBytes);
  // Only the start of the frame data is held against the real size; its declared end may lie
  // beyond it.
  if (info->frameDataEnd > kMaxStreamBytes || (size && info->frameDataStart > size))
    return APE_ERROR_INVALID_INPUT_FILE;

  // The seek table: every frame at or after the first, in order, inside the
  // declared frame data (which a cut stream need not hold in full).
  std::vector<uint8_t> table(size_t(h.totalFrames) * 4);
  // The byte count fits 32 bits, since it was checked against seekTableBytes, itself below 2 GiB.
  if (!readAt(io, seekTableStart, table.data(), uint32_t(table.size()))) return APE_ERROR_IO_READ;
  info->framePositions.resize(h.totalFrames);
  int64_t previous = info->frameDataStart;
  for (uint32_t i = 0; i < h.totalFrames; ++i) {
    const int64_t position = info->start + int64_t(le32(&table[size_t(i) * 4]));
    // previous begins at frameDataStart, so this one test also covers the first entry. Equal
    // neighbours pass.
    if (position < previous || position >= info->frameDataEnd) return APE_ERROR_INVALID_INPUT_FILE;
    info->framePositions[i] = previous = position;
  }
  return APE_ERROR_SUCCESS;
}

}  // namespace ape
