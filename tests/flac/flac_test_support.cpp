// Helpers of the FLAC suites.
#include "tests/flac/flac_test_support.h"

#include <FLAC++/decoder.h>

#include <cstdio>

#include "tests/support/test_support.h"

namespace flactest {

BitWriter& BitWriter::bits(int count, uint64_t value) {
  for (int i = count - 1; i >= 0; --i) {
    if (m_bitCount % 8 == 0) m_bytes.push_back(0);
    if (i < 64 && ((value >> i) & 1)) m_bytes.back() |= static_cast<BYTE>(0x80 >> (m_bitCount % 8));
    ++m_bitCount;
  }
  return *this;
}

BitWriter& BitWriter::align() {
  while (m_bitCount % 8) bits(1, 0);
  return *this;
}

uint8_t crc8(const Bytes& bytes, size_t begin, size_t end) {
  uint8_t crc = 0;
  for (size_t i = begin; i < end; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t crc16(const Bytes& bytes, size_t begin, size_t end) {
  uint16_t crc = 0;
  for (size_t i = begin; i < end; ++i) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

Bytes metadataBlock(int type, bool last, const Bytes& body) {
  BitWriter w;
  w.bits(1, last).bits(7, static_cast<uint64_t>(type)).bits(24, body.size());
  Bytes out = w.bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes streamInfoBlock(const StreamInfo& info, bool last) {
  BitWriter w;
  w.bits(16, static_cast<uint64_t>(info.minBlockSize)).bits(16, static_cast<uint64_t>(info.maxBlockSize));
  w.bits(24, static_cast<uint64_t>(info.minFrameSize)).bits(24, static_cast<uint64_t>(info.maxFrameSize));
  w.bits(20, static_cast<uint64_t>(info.sampleRate)).bits(3, static_cast<uint64_t>(info.channels - 1));
  w.bits(5, static_cast<uint64_t>(info.bitsPerSample - 1)).bits(36, info.totalSamples);
  for (int i = 0; i < 16; ++i) w.bits(8, 0x11u * static_cast<unsigned>(i));
  return metadataBlock(0, last, w.bytes());
}

Bytes seekTableBlock(const std::vector<SeekPoint>& points, bool last) {
  BitWriter w;
  for (const SeekPoint& p : points)
    w.bits(64, p.sample).bits(64, p.offset).bits(16, static_cast<uint64_t>(p.frameSamples));
  return metadataBlock(3, last, w.bytes());
}

namespace {

void writeUtf8(BitWriter& w, uint64_t v) {
  if (v < 0x80) {
    w.bits(8, v);
    return;
  }
  int continuation = 1;
  while (continuation < 6 && v >= (uint64_t(1) << (6 * continuation + 6 - continuation)))
    ++continuation;
  const uint64_t leadBits = static_cast<uint64_t>(0xFF00 >> (continuation + 1)) & 0xFF;
  w.bits(8, leadBits | (v >> (6 * continuation)));
  for (int i = continuation - 1; i >= 0; --i) w.bits(8, 0x80 | ((v >> (6 * i)) & 0x3F));
}

}  // namespace

Bytes constantFrame(const FrameSpec& spec) {
  BitWriter w;
  w.bits(8, 0xFF).bits(8, spec.fixedBlockSize ? 0xF8 : 0xF9);
  w.bits(4, static_cast<uint64_t>(spec.blockSizeCode)).bits(4, static_cast<uint64_t>(spec.sampleRateCode));
  w.bits(4, static_cast<uint64_t>(spec.channelCode)).bits(3, static_cast<uint64_t>(spec.sampleSizeCode));
  w.bits(1, static_cast<uint64_t>(spec.reservedBit));
  writeUtf8(w, spec.number);
  if (spec.blockSizeCode == 6) w.bits(8, static_cast<uint64_t>(spec.blockSizeField));
  if (spec.blockSizeCode == 7) w.bits(16, static_cast<uint64_t>(spec.blockSizeField));
  if (spec.sampleRateCode == 12) w.bits(8, static_cast<uint64_t>(spec.sampleRateField));
  if (spec.sampleRateCode == 13 || spec.sampleRateCode == 14)
    w.bits(16, static_cast<uint64_t>(spec.sampleRateField));
  const uint8_t crc = crc8(w.bytes(), 0, w.bytes().size());
  w.bits(8, spec.breakHeaderCrc ? crc ^ 0x5A : crc);

  const int channels = spec.channelCode <= 7 ? spec.channelCode + 1 : 2;
  for (int c = 0; c < channels; ++c) {
    const bool side = (spec.channelCode == 8 && c == 1) || (spec.channelCode == 9 && c == 0) ||
                      (spec.channelCode == 10 && c == 1);
    w.bits(1, 0).bits(6, 0).bits(1, 0);
    w.bits(spec.bitsPerSample + (side ? 1 : 0), static_cast<uint64_t>(spec.constantValue));
  }
  w.align();
  Bytes frame = w.bytes();
  const uint16_t footer = crc16(frame, 0, frame.size());
  frame.push_back(static_cast<BYTE>(footer >> 8));
  frame.push_back(static_cast<BYTE>(footer));
  return frame;
}

Bytes constantStream(const StreamInfo& info, int frames, const Bytes& moreBlocks) {
  Bytes out = {'f', 'L', 'a', 'C'};
  const Bytes si = streamInfoBlock(info, moreBlocks.empty());
  out.insert(out.end(), si.begin(), si.end());
  out.insert(out.end(), moreBlocks.begin(), moreBlocks.end());
  for (int i = 0; i < frames; ++i) {
    FrameSpec spec;
    spec.number = static_cast<uint64_t>(i);
    spec.constantValue = i;
    const Bytes f = constantFrame(spec);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

namespace {

// libFLAC over a whole file in memory, noting where each frame lies.
class Lister : public FLAC::Decoder::Stream {
 public:
  explicit Lister(const Bytes& bytes) : m_bytes(bytes) {}
  std::vector<ListedFrame> frames;
  bool failed = false;

 protected:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
    const size_t left = m_bytes.size() - m_at;
    if (left == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    if (*bytes > left) *bytes = left;
    std::copy(m_bytes.begin() + static_cast<long>(m_at),
              m_bytes.begin() + static_cast<long>(m_at + *bytes), buffer);
    m_at += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) override {
    if (offset > m_bytes.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    m_at = static_cast<size_t>(offset);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override {
    *offset = m_at;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) override {
    *length = m_bytes.size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  bool eof_callback() override { return m_at >= m_bytes.size(); }
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const[]) override {
    ListedFrame f;
    f.firstSample = static_cast<int64_t>(frame->header.number.sample_number);
    f.blockSize = static_cast<int>(frame->header.blocksize);
    f.sampleRate = static_cast<int>(frame->header.sample_rate);
    f.channels = static_cast<int>(frame->header.channels);
    f.bitsPerSample = static_cast<int>(frame->header.bits_per_sample);
    frames.push_back(f);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  void error_callback(::FLAC__StreamDecoderErrorStatus) override { failed = true; }

 private:
  const Bytes& m_bytes;
  size_t m_at = 0;
};

}  // namespace

bool listFrames(const std::string& path, std::vector<ListedFrame>* frames) {
  const Bytes bytes = aktest::readFile(path);
  Lister lister(bytes);
  if (lister.init() != FLAC__STREAM_DECODER_INIT_STATUS_OK) return false;
  if (!lister.process_until_end_of_metadata()) return false;
  // The decode position before a frame is its start, after it its end.
  for (;;) {
    FLAC__uint64 before = 0, after = 0;
    if (!lister.get_decode_position(&before)) return false;
    const size_t count = lister.frames.size();
    if (!lister.process_single()) return false;
    if (lister.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (lister.frames.size() != count + 1) return false;
    if (!lister.get_decode_position(&after)) return false;
    lister.frames.back().position = static_cast<int64_t>(before);
    lister.frames.back().size = static_cast<int64_t>(after - before);
  }
  *frames = lister.frames;
  return !lister.failed;
}

bool decodeWithFlacTool(const std::string& path, int bitsPerSample, Bytes* pcm) {
  aktest::TempDir dir;
  const std::string out = dir.path("decoded.raw");
  const std::string sign = bitsPerSample <= 8 ? "unsigned" : "signed";
  if (!aktest::run("flac -s -d -f --force-raw-format --endian=little --sign=" + sign + " -o '" +
                   out + "' '" + path + "' 2>/dev/null"))
    return false;
  *pcm = aktest::readFile(out);
  return true;
}

}  // namespace flactest
