// Helpers of the FLAC suites: hand-made FLAC streams (STREAMINFO, seek
// tables, frames of constant subframes with their CRCs), an independent
// frame lister over libFLAC, and the flac tool's decode.
#pragma once

#include <FLAC++/decoder.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/byte_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"

namespace flactest {

extern const aktest::FilterMaker kFlacSplitter;
extern const aktest::FilterMaker kFlacDecoder;

using aktest::BitWriter;
using aktest::Bytes;

// `count` zero bits, any number of them.
BitWriter& zeroBits(BitWriter& w, int count);

struct StreamInfo {
  int minBlockSize = 4096;
  int maxBlockSize = 4096;
  int minFrameSize = 0;
  int maxFrameSize = 0;
  int sampleRate = 44100;
  int channels = 2;
  int bitsPerSample = 16;
  uint64_t totalSamples = 0;
};

// The 38 bytes of a STREAMINFO block with its header.
Bytes streamInfoBlock(const StreamInfo& info, bool last);
// A metadata block of any type with `body` behind its header.
Bytes metadataBlock(int type, bool last, const Bytes& body);
struct SeekPoint {
  uint64_t sample = 0;
  uint64_t offset = 0;
  int frameSamples = 0;
};
Bytes seekTableBlock(const std::vector<SeekPoint>& points, bool last);

struct FrameSpec {
  bool fixedBlockSize = true;
  // Frame number (fixed) or first sample number (variable).
  uint64_t number = 0;
  int blockSizeCode = 12;  // 4096
  int blockSizeField = -1; // codes 6/7: the stored value (block size - 1)
  int sampleRateCode = 9;  // 44100
  int sampleRateField = -1;
  int channelCode = 1;     // two independent channels
  int sampleSizeCode = 4;  // 16 bits
  int bitsPerSample = 16;  // the subframes' width
  int reservedBit = 0;
  bool breakHeaderCrc = false;
  int constantValue = 0;
};
// One frame of constant subframes (one per channel the code gives), with
// a valid CRC-8 (unless broken) and CRC-16.
Bytes constantFrame(const FrameSpec& spec);
// "fLaC", STREAMINFO (last unless more blocks follow) and `frames` frames
// of 4096-sample constant frames numbered from 0.
Bytes constantStream(const StreamInfo& info, int frames, const Bytes& moreBlocks = Bytes());

uint8_t crc8(const Bytes& bytes, size_t begin, size_t end);
uint16_t crc16(const Bytes& bytes, size_t begin, size_t end);

// A FLAC file the flac tool makes from a signal, with what may stand
// around its frames.
struct FlacFile {
  enum Extra {
    kNone,
    kId3v2InFront,  // a 500-byte ID3v2 tag before "fLaC"
    kResultLine,    // "<RESULT>0</RESULT>\r\n" before "fLaC"
    kPicture,       // a PICTURE block (metaflac)
    kBigComment,    // a 70,000-character comment (metaflac)
    kFromPipe,      // encoded from a pipe: STREAMINFO's total is 0
  };
  aktest::Signal signal;
  std::string options;  // for flac
  Extra extra = kNone;
};
// The cached file; empty when a tool fails (aktest::lastToolOutput()).
std::string makeFlacFile(const FlacFile& file);
// A 12-bit FLAC file: the flac tool takes the width from a 16-bit
// extensible WAVE file that declares 12 valid bits.
std::string makeFlac12(int channels, int frames);
// The flac tool's decode of a file as PCM (8-bit samples signed, 12-bit
// ones at the top of 16 bits, as its WAVE output has them).
bool decodeReference(const std::string& path, aktest::Pcm* pcm);

// libFLAC's stream decoder over bytes in memory (which must outlive it):
// reads, seeks, tells and knows the length; the write, metadata and error
// callbacks are the subclass's.
class MemoryFlacDecoder : public FLAC::Decoder::Stream {
 public:
  explicit MemoryFlacDecoder(const Bytes& bytes) : m_bytes(bytes) {}

 protected:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
  ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) override;
  ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override;
  ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) override;
  bool eof_callback() override { return m_at >= m_bytes.size(); }

 private:
  const Bytes& m_bytes;
  size_t m_at = 0;
};

// A frame as libFLAC reads it: its byte range and first sample.
struct ListedFrame {
  int64_t position = 0;
  int64_t size = 0;
  int64_t firstSample = 0;
  int blockSize = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
};
// Every frame of a native FLAC file, from libFLAC's own parser.
bool listFrames(const std::string& path, std::vector<ListedFrame>* frames);

// The flac tool's decode to raw little-endian PCM (8-bit unsigned, wider
// signed), as `flac -d --force-raw-format` writes it.
bool decodeWithFlacTool(const std::string& path, int bitsPerSample, Bytes* pcm);

}  // namespace flactest
