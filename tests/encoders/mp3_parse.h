// MP3 stream parsing for the encoder suites: frame headers, the ID3 tags and
// the info-tag frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enctest {

struct FrameHeader {
  int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  bool crc = false;
  int bitrateKbps = 0;
  int sampleRate = 0;
  int channelMode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
  bool copyright = false;
  bool original = false;
  int frameBytes = 0;
  int sideInfoBytes = 0;
};
bool parseFrameHeader(const uint8_t* p, size_t size, FrameHeader* header);
// The size of a leading ID3v2 tag, 0 when there is none.
size_t id3v2Size(const std::vector<uint8_t>& file);
bool hasId3v1(const std::vector<uint8_t>& file);

struct AudioFrame {
  size_t offset;
  FrameHeader header;
};
// The chain of frames from `start`; stops at the first byte that is no frame.
std::vector<AudioFrame> audioFrames(const std::vector<uint8_t>& file, size_t start);
// The main_data_begin field of a frame's side information.
int mainDataBegin(const std::vector<uint8_t>& file, const AudioFrame& frame);

struct InfoTag {
  bool xing = false;  // "Xing" (variable) or "Info" (constant)
  uint32_t frames = 0;
  uint32_t bytes = 0;
  int vbrMethod = 0;  // 1 CBR, 2 ABR, 3..5 VBR
  int abrBitrate = 0;
  int encoderDelay = 0;
  int padding = 0;
  uint32_t musicLength = 0;
};
bool parseInfoTag(const std::vector<uint8_t>& file, size_t frameOffset, InfoTag* tag);

}  // namespace enctest
