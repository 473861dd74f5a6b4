// The layouts of the harnesses' inputs: the fields the harnesses read from
// the front of the fuzzer's bytes, and writers the seed maker frames real
// files and packets with.
//
// Container input: kContainerHeaderSize bytes, then the file.
//   [0]    bits 0-1: the reader (kWholeReads, kShortReads, kFailingByte,
//          kDownload); bit 2: no ISourceByteStream, for the formats that
//          read without one; bits 3-4: the pre-read target (1 s, none, 0,
//          0.2 s)
//   [1..3] the reader's parameter, little-endian: the largest read less
//          one (its low 16 bits), the failing byte, or the download's
//          bytes there at once (low 12 bits x 16) and its step (high 12
//          bits x 16, plus one)
//   [4..7] seeks after the first run, each a selector for seekTime()
//
// Decoder input: the input type, then samples to the end.
//   [0]    which of the decoder's subtypes (modulo their count)
//   [1..2] the format block's length n, little-endian; n bytes of it
//   then per sample: flags (kSample*), its length (16 bits,
//   little-endian) and its bytes.
//
// Encoder input: the run's settings, the tags, then a WAVE file.
//   [0]    bits 0-1: the encoder (modulo their count); bit 2: the
//          format comes as 18 raw WAVEFORMATEX bytes behind the tags
//          and the PCM after it, not through the WAVE reader; bits 3-7:
//          which setting the encoder is given
//   [1]    the setting's value
//   [2..3] the seed of the chunk sizes PCM is cut into
//   [4]    tags: its count; each tag is a kind (0 title, 1 artist,
//          2 album, else a named tag whose name follows as text), then
//          text: a length in 16-bit units and that many little-endian
//          units
#pragma once

#include <cstdint>
#include <vector>

namespace akfuzz {

constexpr size_t kContainerHeaderSize = 8;
enum ReaderMode : uint8_t { kWholeReads = 0, kShortReads = 1, kFailingByte = 2, kDownload = 3 };
constexpr uint8_t kNoByteStream = 1 << 2;

constexpr uint8_t kSampleDiscontinuity = 1 << 0;
constexpr uint8_t kSampleSyncPoint = 1 << 1;
constexpr uint8_t kSampleNoTime = 1 << 2;
constexpr uint8_t kSamplePreroll = 1 << 3;
// A new segment is sent before the sample; a flush before it.
constexpr uint8_t kSampleNewSegment = 1 << 4;
constexpr uint8_t kSampleFlush = 1 << 5;

constexpr uint8_t kEncoderRawFormat = 1 << 2;
constexpr size_t kEncoderHeaderSize = 4;

using InputBytes = std::vector<uint8_t>;

// A file behind a container header: whole reads, seeks to a third, two
// thirds, the end and past it.
inline InputBytes containerInput(const InputBytes& file, uint8_t mode = kWholeReads,
                                 uint32_t parameter = 0) {
  InputBytes input = {mode,
                      static_cast<uint8_t>(parameter),
                      static_cast<uint8_t>(parameter >> 8),
                      static_cast<uint8_t>(parameter >> 16),
                      67,
                      133,
                      200,
                      205};
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

// The decoder input's type: subtype selector and format block.
inline InputBytes decoderInput(uint8_t subtype, const InputBytes& format) {
  InputBytes input = {subtype, static_cast<uint8_t>(format.size()),
                      static_cast<uint8_t>(format.size() >> 8)};
  input.insert(input.end(), format.begin(), format.end());
  return input;
}

// Appends one sample to a decoder input (at most 65535 bytes of it).
inline void appendSample(InputBytes* input, uint8_t flags, const uint8_t* data, size_t size) {
  if (size > 0xFFFF) size = 0xFFFF;
  input->push_back(flags);
  input->push_back(static_cast<uint8_t>(size));
  input->push_back(static_cast<uint8_t>(size >> 8));
  input->insert(input->end(), data, data + size);
}

// A WAVE file behind an encoder header without tags.
inline InputBytes encoderInput(uint8_t selector, uint8_t value, uint16_t chunks,
                               const InputBytes& wav) {
  InputBytes input = {selector, value, static_cast<uint8_t>(chunks),
                      static_cast<uint8_t>(chunks >> 8), 0};
  input.insert(input.end(), wav.begin(), wav.end());
  return input;
}

}  // namespace akfuzz
