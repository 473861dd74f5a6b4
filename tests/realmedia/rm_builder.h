// Hand-made RealMedia inputs: RealAudio headers of version 4 and 5, and
// whole files of chunks and data packets, with the fields a test wants to
// damage or reorder exposed; the input types the RealMedia splitter hands a
// decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "platform/baseclasses/mtype.h"
#include "platform/dshow/mmreg.h"
#include "platform/win32.h"

namespace rmtest {

using Bytes = std::vector<BYTE>;  // aktest::Bytes

struct RealAudioHeaderSpec {
  int version = 4;
  uint16_t flavor = 0;
  uint32_t codedFrameSize = 20;
  uint16_t subPacketHeight = 1;
  uint16_t frameSize = 20;
  uint16_t subPacketSize = 0;
  uint16_t sampleRate = 8000;
  uint16_t bitsPerSample = 16;
  uint16_t channels = 1;
  std::string interleaver = "Int0";
  std::string codec = "14_4";  // version 5 takes the first four characters
  Bytes codecData;
};

// The header from its signature on, codec data included.
Bytes realAudioHeader(const RealAudioHeaderSpec& spec);

struct StreamSpec {
  uint16_t number = 0;
  std::string mime = "audio/x-pn-realaudio";
  Bytes typeSpecific;  // usually realAudioHeader(...)
};

struct PacketSpec {
  uint16_t stream = 0;
  uint32_t timestamp = 0;
  bool keyFrame = true;
  Bytes payload;
  uint16_t version = 0;
};

struct IndexSpec {
  uint16_t stream = 0;
  // Entries point at packets by their number in `packets`.
  std::vector<size_t> packets;
};

struct FileSpec {
  bool properties = true;
  uint32_t averageBitRate = 44100;
  uint32_t maxPacketSize = 0;
  uint32_t durationMs = 0;
  std::vector<StreamSpec> streams;
  bool content = true;
  // Added to the "CONT" chunk's size field.
  int32_t contentSizeError = 0;
  // "CONT" right ahead of the data instead of ahead of the stream headers.
  bool contentLast = false;
  // An "INDX" chunk ahead of "DATA".
  bool index = false;
  IndexSpec indexSpec;
  std::vector<PacketSpec> packets;
};

struct BuiltFile {
  Bytes bytes;
  // Where each packet `spec` describes starts.
  std::vector<size_t> packetOffsets;
};

BuiltFile buildFile(const FileSpec& spec);

// A WAVEFORMATEX of `channels` x `bits` at `rate` (byte rate and block
// align to match) with the cbSize given.
WAVEFORMATEX wave(DWORD rate, WORD channels, WORD bits = 16, WORD cbSize = 0);

// An input type as the RealMedia splitter makes one: `major`, `subtype` and
// a FORMAT_WaveFormatEx block of `format` with `behind` after it.
CMediaType inputType(const GUID& subtype, const WAVEFORMATEX& format, const Bytes& behind,
                     const GUID& major = MEDIATYPE_Audio);

}  // namespace rmtest
