// Helpers of the FLAC suites.
#include "tests/flac/flac_test_support.h"

#include <FLAC++/decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decoders/flac/flac_decoder.h"
#include "framework/class_list.h"
#include "splitters/flac/flac_splitter.h"
#include "tests/support/reference_decoders.h"
#include "tests/support/test_support.h"

namespace flactest {

// The text comes from the class list and is not repeated here, so the tests and the list cannot
// drift apart.
const aktest::FilterMaker kFlacSplitter = {classInfo(kFlacSplitterRow).text,
                                           CFlacSplitter::CreateInstance};
const aktest::FilterMaker kFlacDecoder = {classInfo(kFlacDecoderRow).text,
                                          CFlacDecoder::CreateInstance};

// Builds a WAV whose samples have 12 valid bits in 16-bit containers and lets flac encode it. The
// channel mask covers one or two channels. An empty path means a step failed.
std::string makeFlac12(int channels, int frames) {
  aktest::ByteWriter data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double v = 1500 * std::sin(2 * M_PI * aktest::toneFrequency(channels, c) * i / 44100.0);
      // The 12 valid bits sit at the top of the container, so the value is multiplied by 16: 1500
      // becomes 24000, which still fits 16 signed bits. Going through int64_t keeps negative
      // values in two's complement, so -1500 ends as 0xA240.
      data.le16(static_cast<uint64_t>(static_cast<int64_t>(std::lround(v)) * 16));
    }
  aktest::ByteWriter wav;
  const uint64_t block = 2 * static_cast<uint64_t>(channels);
  // The RIFF size leaves out its own 8 bytes: "WAVE", the fmt header and its 40 bytes, the data
  // header and the data. Samples are two bytes wide, so the data needs no pad byte.
  wav.fourcc("RIFF").le32(4 + 8 + 40 + 8 + data.size()).fourcc("WAVE");
  wav.fourcc("fmt ").le32(40).le16(0xFFFE).le16(static_cast<uint64_t>(channels)).le32(44100);
  // Byte rate, block align, container bits, then 22 bytes of extension, which begins with the 12
  // valid bits. The extension is 2 bytes of valid bits, 4 of channel mask and the 16 below, which
  // brings the chunk to 40.
  wav.le32(44100 * block).le16(block).le16(16).le16(22).le16(12);
  wav.le32(channels == 1 ? 0x4 : 0x3);
  wav.bytes(Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                  0x38, 0x9B, 0x71});
  wav.fourcc("data").le32(data.size()).bytes(data.data());
  // The directory lives until the function returns, so the WAV is still there while flac reads it.
  aktest::TempDir dir;
  const std::string path = dir.path("twelve.wav");
  if (!aktest::writeFile(path, wav.data())) return std::string();
  return aktest::makeFixtureFrom(path, "flac -s -f -o {out} {in}", "flac");
}

bool decodeReference(const std::string& path, aktest::Pcm* pcm) {
  return aktest::decodeWithTool("flac -d -s -f -o {out} {in}", path, pcm);
}

// Writes in pieces of at most 32 bits: 40 becomes 32 and then 8. A count of zero or less writes
// nothing.
BitWriter& zeroBits(BitWriter& w, int count) {
  for (; count > 0; count -= 32) w.bits(count < 32 ? count : 32, 0);
  return w;
}

// The frame header's CRC-8 over [begin, end): polynomial 0x07, start value 0, highest bit first. A
// single byte 0x01 is shifted up to 0x80, and the eighth step turns it into 0x07. An empty range
// gives 0.
uint8_t crc8(const Bytes& bytes, size_t begin, size_t end) {
  uint8_t crc = 0;
  for (size_t i = begin; i < end; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The frame footer's CRC-16 with polynomial 0x8005, worked like crc8(). Bytes enter in the upper
// half, so a single 0x01 ends as 0x8005.
uint16_t crc16(const Bytes& bytes, size_t begin, size_t end) {
  uint16_t crc = 0;
  for (size_t i = begin; i < end; ++i) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// The length covers the body without these four header bytes and has 24 bits, so a body must stay
// below 16 MiB. A final STREAMINFO starts with 80 00 00 22.
Bytes metadataBlock(int type, bool last, const Bytes& body) {
  BitWriter w;
  w.bits(1, last).bits(7, static_cast<uint64_t>(type)).bits(24, body.size());
  Bytes out = w.bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The fields add up to 272 bits, the 34 bytes that STREAMINFO must have. The values are written as
// given and not checked, which lets tests describe impossible streams.
Bytes streamInfoBlock(const StreamInfo& info, bool last) {
  BitWriter w;
  w.bits(16, static_cast<uint64_t>(info.minBlockSize)).bits(16, static_cast<uint64_t>(info.maxBlockSize));
  w.bits(24, static_cast<uint64_t>(info.minFrameSize)).bits(24, static_cast<uint64_t>(info.maxFrameSize));
  // Channels and bits per sample are stored minus one: 8 channels as 7, 32 bits as 31.
  w.bits(20, static_cast<uint64_t>(info.sampleRate)).bits(3, static_cast<uint64_t>(info.channels - 1));
  w.bits(5, static_cast<uint64_t>(info.bitsPerSample - 1)).bits(36, info.totalSamples);
  // The signature bytes are a fixed pattern from 0x00 to 0xFF and not a digest of the samples, so
  // MD5 checking says nothing about these streams.
  for (int i = 0; i < 16; ++i) w.bits(8, 0x11u * static_cast<unsigned>(i));
  return metadataBlock(0, last, w.bytes());
}

// 18 bytes per point, written in the order given. Nothing is sorted or checked, so a test can pass
// points that lead nowhere.
Bytes seekTableBlock(const std::vector<SeekPoint>& points, bool last) {
  BitWriter w;
  for (const SeekPoint& p : points)
    w.bits(64, p.sample).bits(64, p.offset).bits(16, static_cast<uint64_t>(p.frameSamples));
  return metadataBlock(3, last, w.bytes());
}

namespace {

// The UTF-8 scheme extended to seven bytes, as FLAC uses it for frame and sample numbers. The
// value must fit in 36 bits.
void writeUtf8(BitWriter& w, uint64_t v) {
  if (v < 0x80) {
    w.bits(8, v);
    return;
  }
  int continuation = 1;
  // n continuation bytes carry 6n bits and the lead byte another 6 - n: 11 bits for one, 16 for
  // two, up to 36 for six.
  while (continuation < 6 && v >= (uint64_t(1) << (6 * continuation + 6 - continuation)))
    ++continuation;
  // The shift leaves n + 1 leading ones in the low byte: 0xC0 for one continuation byte, 0xFE for
  // six. The value 300 is written as C4 AC.
  const uint64_t leadBits = static_cast<uint64_t>(0xFF00 >> (continuation + 1)) & 0xFF;
  w.bits(8, leadBits | (v >> (6 * continuation)));
  for (int i = continuation - 1; i >= 0; --i) w.bits(8, 0x80 | ((v >> (6 * i)) & 0x3F));
}

}  // namespace

// Builds one complete frame with a constant subframe per channel. Header codes are written as
// given, so the caller keeps sampleSizeCode and bitsPerSample in step unless the mismatch is
// wanted.
Bytes constantFrame(const FrameSpec& spec) {
  BitWriter w;
  w.bits(8, 0xFF).bits(8, spec.fixedBlockSize ? 0xF8 : 0xF9);
  w.bits(4, static_cast<uint64_t>(spec.blockSizeCode)).bits(4, static_cast<uint64_t>(spec.sampleRateCode));
  w.bits(4, static_cast<uint64_t>(spec.channelCode)).bits(3, static_cast<uint64_t>(spec.sampleSizeCode));
  w.bits(1, static_cast<uint64_t>(spec.reservedBit));
  writeUtf8(w, spec.number);
  // The explicit fields follow the coded number, block size before sample rate, and are present
  // just for the codes that call for them.
  if (spec.blockSizeCode == 6) w.bits(8, static_cast<uint64_t>(spec.blockSizeField));
  if (spec.blockSizeCode == 7) w.bits(16, static_cast<uint64_t>(spec.blockSizeField));
  if (spec.sampleRateCode == 12) w.bits(8, static_cast<uint64_t>(spec.sampleRateField));
  if (spec.sampleRateCode == 13 || spec.sampleRateCode == 14)
    w.bits(16, static_cast<uint64_t>(spec.sampleRateField));
  const uint8_t crc = crc8(w.bytes(), 0, w.bytes().size());
  // XOR with a nonzero value cannot give back the right CRC. The footer is computed later over the
  // altered byte, so it still matches and the header check alone fails.
  w.bits(8, spec.breakHeaderCrc ? crc ^ 0x5A : crc);

  // Codes 0 to 7 mean one to eight independent channels. The stereo codes 8 to 10 have two
  // subframes, and the reserved ones above them get two as well.
  const int channels = spec.channelCode <= 7 ? spec.channelCode + 1 : 2;
  for (int c = 0; c < channels; ++c) {
    // A difference of two samples needs one more bit. The side channel comes second in left/side
    // (8) and mid/side (10), first in side/right (9).
    const bool side = (spec.channelCode == 8 && c == 1) || (spec.channelCode == 9 && c == 0) ||
                      (spec.channelCode == 10 && c == 1);
    // A zero bit, type 0 for a constant subframe, and no wasted bits. A single sample value
    // follows for the whole block.
    w.bits(1, 0).bits(6, 0).bits(1, 0);
    w.bits(spec.bitsPerSample + (side ? 1 : 0), static_cast<uint64_t>(spec.constantValue));
  }
  // The footer must start on a byte boundary. Two 16-bit subframes take 48 bits and need no
  // padding; with a side channel they take 49 and are filled up to 56.
  w.align();
  Bytes frame = w.bytes();
  const uint16_t footer = crc16(frame, 0, frame.size());
  frame.push_back(static_cast<BYTE>(footer >> 8));
  frame.push_back(static_cast<BYTE>(footer));
  return frame;
}

Bytes constantStream(const StreamInfo& info, int frames, const Bytes& moreBlocks) {
  Bytes out = {'f', 'L', 'a', 'C'};
  // STREAMINFO is marked last when nothing follows it. Otherwise moreBlocks has to end with a
  // block that carries the last flag, or a reader would take the first frame for metadata.
  const Bytes si = streamInfoBlock(info, moreBlocks.empty());
  out.insert(out.end(), si.begin(), si.end());
  out.insert(out.end(), moreBlocks.begin(), moreBlocks.end());
  for (int i = 0; i < frames; ++i) {
    FrameSpec spec;
    spec.number = static_cast<uint64_t>(i);
    // The samples of frame i have the value i, so decoded output shows which frame it came from.
    spec.constantValue = i;
    const Bytes f = constantFrame(spec);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::string makeFlacFile(const FlacFile& file) {
  const aktest::Signal& s = file.signal;
  // flac reads raw samples from a pipe and writes into one. It neither knows the length beforehand
  // nor can go back to fill it in, so STREAMINFO is left without a total.
  if (file.extra == FlacFile::kFromPipe)
    return aktest::makeFixture(
        s,
        "sox {in} -t raw - | flac -s --force-raw-format --endian=little --sign=signed "
        "--channels=" + std::to_string(s.channels) + " --bps=" + std::to_string(s.bits) +
            " --sample-rate=" + std::to_string(s.sampleRate) + " " + file.options +
            " - -c 2>/dev/null | cat > {out}",
        "flac");
  const std::string flac = aktest::makeFixture(s, "flac -s -f " + file.options + " -o {out} {in}", "flac");
  if (flac.empty()) return flac;
  switch (file.extra) {
    case FlacFile::kId3v2InFront:
      // The tag size has seven bits per byte: 3 * 128 + 116 (octal 164) = 500, matching the 500
      // zero bytes that follow the 10-byte header.
      return aktest::makeFixtureFrom(
          flac, "(printf 'ID3\\004\\000\\000\\000\\000\\003\\164'; head -c 500 /dev/zero; cat {in}) > {out}",
          "flac");
    case FlacFile::kResultLine:
      // listFrames() looks for exactly these 20 bytes, so the two have to change together.
      return aktest::makeFixtureFrom(flac, "(printf '<RESULT>0</RESULT>\\r\\n'; cat {in}) > {out}",
                                     "flac");
    case FlacFile::kPicture: {
      const std::string art = aktest::makeFile(
          "ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=32x32 -frames:v 1 {out}", "jpg");
      if (art.empty()) return art;
      return aktest::makeFixtureFrom(
          flac, "cp {in} {out} && metaflac --import-picture-from='3|image/jpeg||32x32x24|" + art + "' {out}",
          "flac");
    }
    case FlacFile::kBigComment:
      // 70000 characters push the comment block's length past 16 bits, so the top byte of its
      // 24-bit length is in use.
      return aktest::makeFixtureFrom(
          flac,
          "cp {in} {out} && metaflac --set-tag=\"COMMENT=$(head -c 70000 /dev/zero | tr '\\0' x)\" {out}",
          "flac");
    default:
      return flac;
  }
}

::FLAC__StreamDecoderReadStatus MemoryFlacDecoder::read_callback(FLAC__byte buffer[],
                                                                size_t* bytes) {
  // seek_callback() refuses offsets past the end and reads are cut to what is left, so m_at stays
  // within the size and this cannot wrap.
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

::FLAC__StreamDecoderSeekStatus MemoryFlacDecoder::seek_callback(FLAC__uint64 offset) {
  // An offset equal to the size is allowed; the next read then reports the end of the stream.
  if (offset > m_bytes.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  m_at = static_cast<size_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

::FLAC__StreamDecoderTellStatus MemoryFlacDecoder::tell_callback(FLAC__uint64* offset) {
  *offset = m_at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

::FLAC__StreamDecoderLengthStatus MemoryFlacDecoder::length_callback(FLAC__uint64* length) {
  *length = m_bytes.size();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

namespace {

// libFLAC over a whole file in memory, noting where each frame lies.
class Lister : public MemoryFlacDecoder {
 public:
  explicit Lister(const Bytes& bytes) : MemoryFlacDecoder(bytes) {}
  std::vector<ListedFrame> frames;
  bool failed = false;

 protected:
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const[]) override {
    ListedFrame f;
    // libFLAC turns frame numbers into sample numbers before it calls back, so this holds for
    // fixed block sizes too. Position and size are filled in by listFrames().
    f.firstSample = static_cast<int64_t>(frame->header.number.sample_number);
    f.blockSize = static_cast<int>(frame->header.blocksize);
    f.sampleRate = static_cast<int>(frame->header.sample_rate);
    f.channels = static_cast<int>(frame->header.channels);
    f.bitsPerSample = static_cast<int>(frame->header.bits_per_sample);
    frames.push_back(f);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // libFLAC looks for the next sync after an error and carries on, so the flag is kept until the
  // listing is over.
  void error_callback(::FLAC__StreamDecoderErrorStatus) override { failed = true; }
};

}  // namespace

bool listFrames(const std::string& path, std::vector<ListedFrame>* frames) {
  Bytes bytes = aktest::readFile(path);
  // libFLAC skips an ID3v2 tag but not a result line.
  static const std::string kResult = "<RESULT>0</RESULT>\r\n";
  // The size test comes first, so std::equal() cannot read past a short file.
  const int64_t skipped =
      bytes.size() > kResult.size() && std::equal(kResult.begin(), kResult.end(), bytes.begin())
          ? static_cast<int64_t>(kResult.size())
          : 0;
  bytes.erase(bytes.begin(), bytes.begin() + skipped);
  Lister lister(bytes);
  if (lister.init() != FLAC__STREAM_DECODER_INIT_STATUS_OK) return false;
  if (!lister.process_until_end_of_metadata()) return false;
  // The decode position before a frame is its start, after it its end.
  for (;;) {
    FLAC__uint64 before = 0, after = 0;
    if (!lister.get_decode_position(&before)) return false;
    const size_t count = lister.frames.size();
    if (!lister.process_single()) return false;
    // At the end process_single() succeeds without a frame, so this has to come before the count
    // is checked.
    if (lister.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    // One call must give exactly one frame, or the positions on either side would not belong to
    // it.
    if (lister.frames.size() != count + 1) return false;
    if (!lister.get_decode_position(&after)) return false;
    // Adds the removed result line back, so positions refer to the file on disk. An ID3v2 tag
    // stays in the bytes and is counted already.
    lister.frames.back().position = static_cast<int64_t>(before) + skipped;
    lister.frames.back().size = static_cast<int64_t>(after - before);
  }
  *frames = lister.frames;
  // A decode error still fills the list but returns false. The earlier returns leave the caller's
  // list untouched.
  return !lister.failed;
}

bool decodeWithFlacTool(const std::string& path, int bitsPerSample, Bytes* pcm) {
  aktest::TempDir dir;
  const std::string out = dir.path("decoded.raw");
  // Samples of up to 8 bits come out unsigned, wider ones signed, as in a WAV file.
  const std::string sign = bitsPerSample <= 8 ? "unsigned" : "signed";
  if (!aktest::run("flac -s -d -f --force-raw-format --endian=little --sign=" + sign + " -o '" +
                   out + "' '" + path + "' 2>/dev/null"))
    return false;
  *pcm = aktest::readFile(out);
  return true;
}

}  // namespace flactest
