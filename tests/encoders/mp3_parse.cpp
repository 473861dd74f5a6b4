// MP3 stream parsing for the encoder suites.
#include "tests/encoders/mp3_parse.h"

#include <cstring>

namespace enctest {

// Fields are written while the checks go on, so h may be half filled when this returns false; the
// callers here read it only after true.
bool parseFrameHeader(const uint8_t* p, size_t size, FrameHeader* h) {
  static const int kBitrates[2][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  static const int kRates[3] = {44100, 48000, 32000};
  if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  if (versionBits == 1 || layerBits != 1) return false;  // layer III only
  h->version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h->crc = (p[1] & 1) == 0;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  h->bitrateKbps = kBitrates[h->version == 1 ? 0 : 1][bitrateIndex];
  h->sampleRate = kRates[rateIndex] / (h->version == 1 ? 1 : h->version == 2 ? 2 : 4);
  const int padding = (p[2] >> 1) & 1;
  h->channelMode = p[3] >> 6;
  h->copyright = (p[3] >> 3) & 1;
  h->original = (p[3] >> 2) & 1;
  // A Layer III frame holds 1152 samples in MPEG-1 and 576 otherwise, which makes 144 or 72 once
  // divided by 8 bits. The division below drops the fraction: 128 kbps at 44100 Hz gives 417.96,
  // so 417 bytes, or 418 with padding.
  const int perFrame = h->version == 1 ? 144 : 72;
  h->frameBytes = perFrame * h->bitrateKbps * 1000 / h->sampleRate + padding;
  const bool mono = h->channelMode == 3;
  h->sideInfoBytes = h->version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return true;
}

size_t id3v2Size(const std::vector<uint8_t>& f) {
  if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
  // Each size byte carries only 7 bits, so 00 00 02 01 means 2 * 128 + 1 = 257. The header's 10
  // bytes are not in that number, nor are the footer's 10 when its flag is set.
  size_t size = (f[6] << 21) | (f[7] << 14) | (f[8] << 7) | f[9];
  return 10 + size + ((f[5] & 0x10) ? 10 : 0);
}

bool hasId3v1(const std::vector<uint8_t>& f) {
  return f.size() >= 128 && std::memcmp(&f[f.size() - 128], "TAG", 3) == 0;
}

std::vector<AudioFrame> audioFrames(const std::vector<uint8_t>& file, size_t start) {
  std::vector<AudioFrame> frames;
  size_t pos = start;
  FrameHeader h;
  // The size tests keep a frame cut off by the end of the file out of the list, and a positive
  // length makes sure the loop moves on.
  while (pos < file.size() && parseFrameHeader(&file[pos], file.size() - pos, &h) &&
         h.frameBytes > 0 && static_cast<size_t>(h.frameBytes) <= file.size() - pos) {
    frames.push_back({pos, h});
    pos += h.frameBytes;
  }
  return frames;
}

int mainDataBegin(const std::vector<uint8_t>& file, const AudioFrame& frame) {
  const uint8_t* side = &file[frame.offset + 4 + (frame.header.crc ? 2 : 0)];
  // The field has 9 bits in MPEG-1 and 8 in the later versions: 01 80 reads as 3 in MPEG-1.
  if (frame.header.version == 1) return (side[0] << 1) | (side[1] >> 7);
  return side[0];
}

static uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool parseInfoTag(const std::vector<uint8_t>& file, size_t frameOffset, InfoTag* tag) {
  FrameHeader h;
  if (frameOffset >= file.size() ||
      !parseFrameHeader(&file[frameOffset], file.size() - frameOffset, &h))
    return false;
  const size_t at = frameOffset + 4 + h.sideInfoBytes;
  if (at + 156 > file.size()) return false;
  const uint8_t* p = &file[at];
  if (std::memcmp(p, "Xing", 4) == 0) {
    tag->xing = true;
  } else if (std::memcmp(p, "Info", 4) != 0) {
    return false;
  }
  // An absent field takes no room, so the fixed offsets below hold only with all four present: 8
  // bytes of name and flags, 4 + 4 of counts, 100 of TOC and 4 of quality make 120.
  if ((be32(p + 4) & 0xF) != 0xF) return false;  // frames, bytes, TOC and scale
  tag->frames = be32(p + 8);
  tag->bytes = be32(p + 12);
  const uint8_t* lame = p + 120;  // behind the TOC and the quality
  tag->vbrMethod = lame[9] & 0x0F;
  tag->abrBitrate = lame[20];
  // Delay and padding are 12 bits each, packed in three bytes: 24 04 80 gives 0x240 = 576 and
  // 0x480 = 1152.
  tag->encoderDelay = (lame[21] << 4) | (lame[22] >> 4);
  tag->padding = ((lame[22] & 0x0F) << 8) | lame[23];
  tag->musicLength = be32(lame + 28);
  return true;
}

}  // namespace enctest
