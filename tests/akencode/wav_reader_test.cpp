// The encode tool's WAVE reader over small, partly damaged files: every chunk
// size is held against the bytes the file has.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/akencode/wav_reader.h"
#include "tests/support/test_support.h"

namespace {

// Builds small WAVE files in memory and checks how the reader opens or refuses them. The helpers
// nest: little-endian fields make a format body, chunk puts a header before a body, and riff wraps
// the chunks into a file. A chunk's size is passed apart from its body, which lets a case declare
// a size that its bytes do not bear out. The single test writes each case to disk, opens it with a
// new CWavReader and compares either the error text or the format and samples.
typedef std::vector<BYTE> Bytes;

// Low byte first, with the bits above 16 dropped: 0xFFFE becomes FE FF.
Bytes le16(uint32_t v) { return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)}; }
Bytes le32(uint32_t v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}

// Joins the parts in order without padding or alignment, so a case controls every byte of its
// file.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A chunk header with the size given (which need not match the body) and the body.
Bytes chunk(const char* id, uint32_t size, const Bytes& body = {}) {
  // The id must have four characters, as exactly four are copied. No pad byte is added after an
  // odd size; the body has to bring it, as the LIST case does with size 3 and four bytes.
  return cat({Bytes(id, id + 4), le32(size), body});
}

// The RIFF size counts the WAVE word and the chunks as built: a 24-byte format chunk and a 16-byte
// data chunk give 4 + 40 = 44. It stays true even when a chunk inside declares a false size.
Bytes riff(const Bytes& chunks) {
  return cat({Bytes{'R', 'I', 'F', 'F'}, le32(static_cast<uint32_t>(4 + chunks.size())),
              Bytes{'W', 'A', 'V', 'E'}, chunks});
}

// The 16 bytes of a format chunk.
Bytes formatBody(uint32_t tag = 1, uint32_t channels = 2, uint32_t bits = 16) {
  // Bytes per sample frame: 2 channels of 16 bits give 4, and so 176400 bytes per second. With 0
  // channels both fields become 0, which the "no channels" case uses.
  const uint32_t align = channels * bits / 8;
  return cat({le16(tag), le16(channels), le32(44100), le32(44100 * align), le16(align),
              le16(bits)});
}

Bytes fmt16() { return chunk("fmt ", 16, formatBody()); }

// A format body cut to 14 bytes: no bits per sample.
Bytes shortFormat() {
  Bytes body = formatBody();
  body.resize(14);
  return body;
}

// An extensible format chunk of `size` bytes (40 when whole) with the PCM
// sub-format.
Bytes extensible(uint32_t size) {
  // The parts add up to 16 + 2 + 2 + 4 + 16 = 40 bytes, and the 22 is the length of what follows
  // that field: 2 + 4 + 16.
  Bytes body = cat({formatBody(0xFFFE), le16(22), le16(16), le32(3),
                    Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                          0x00, 0x38, 0x9B, 0x71}});
  // At 24 bytes the cut falls right before the sub-format, so the tag still says extensible but
  // nothing tells which format is meant.
  body.resize(size);
  return chunk("fmt ", size, body);
}

// Eight bytes are two whole sample frames of 16-bit stereo.
const Bytes kPcm = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(WavReader, ChunkSizesAreHeldAgainstTheFile) {
  struct Case {
    const char* name;
    Bytes file;
    bool opens;
    Bytes pcm;          // what reading the data chunk gives, when it opens
    const char* error;  // part of the message, when it does not
  };
  // Two data sizes exceed the 8 bytes present and are treated differently: 0xFFFFFFFF means that
  // the length was unknown when the header was written, so the rest of the file is taken, while 12
  // is a real claim and is refused.
  const Case cases[] = {
      {"plain", riff(cat({fmt16(), chunk("data", 8, kPcm)})), true, kPcm, ""},
      {"other chunks before the data are skipped with their pad byte",
       riff(cat({chunk("LIST", 3, {'a', 'b', 'c', 0}), fmt16(), chunk("fact", 4, le32(2)),
                 chunk("data", 8, kPcm)})),
       true, kPcm, ""},
      {"an odd format chunk is followed by its pad byte",
       riff(cat({chunk("fmt ", 17, cat({formatBody(), Bytes{0, 0}})), chunk("data", 8, kPcm)})),
       true, kPcm, ""},
      {"an extensible PCM format", riff(cat({extensible(40), chunk("data", 8, kPcm)})), true,
       kPcm, ""},
      {"a streamed data size reads to the end",
       riff(cat({fmt16(), chunk("data", 0xFFFFFFFFu, kPcm)})), true, kPcm, ""},
      {"a data chunk longer than the file",
       riff(cat({fmt16(), chunk("data", 12, kPcm)})), false, {}, "cut short"},
      {"a format chunk longer than the file", riff(chunk("fmt ", 0x7FFFFFFF, formatBody())),
       false, {}, "damaged format chunk"},
      {"a format chunk shorter than PCM needs",
       riff(cat({chunk("fmt ", 14, shortFormat()), chunk("data", 8, kPcm)})),
       false, {}, "damaged format chunk"},
      {"an extensible format without its sub-format",
       riff(cat({extensible(24), chunk("data", 8, kPcm)})), false, {}, "not integer PCM"},
      {"a float format", riff(cat({chunk("fmt ", 16, formatBody(3, 2, 32)), chunk("data", 8, kPcm)})),
       false, {}, "not integer PCM"},
      {"no channels", riff(cat({chunk("fmt ", 16, formatBody(1, 0)), chunk("data", 8, kPcm)})),
       false, {}, "format is damaged"},
      {"data before the format", riff(cat({chunk("data", 8, kPcm), fmt16()})), false, {},
       "before the format"},
      {"a chunk that runs past the end",
       riff(cat({fmt16(), chunk("LIST", 1000, {1, 2, 3, 4})})), false, {}, "no data chunk"},
      {"the file ends inside a chunk header", riff(Bytes{'f', 'm', 't', ' ', 16}), false, {},
       "no format chunk"},
      {"shorter than the RIFF header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}, false,
       {}, "not a WAVE file"},
      {"no RIFF header", cat({Bytes{'R', 'I', 'F', 'X'}, le32(4), Bytes{'W', 'A', 'V', 'E'}}),
       false, {}, "not a WAVE file"},
  };
  aktest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("in.wav");
    ASSERT_TRUE(aktest::writeFile(path, c.file));
    // Lives for one pass only, so no state passes between cases and the reader is gone before
    // in.wav is written again.
    CWavReader reader;
    const bool opened = reader.open(path);
    EXPECT_EQ(opened, c.opens) << reader.error();
    // Also taken when the outcome is not the expected one, so a reader that failed to open is
    // never read. For such a case the error to look for is empty and matches anything; the
    // comparison above has already reported the failure.
    if (!opened || !c.opens) {
      EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
      continue;
    }
    // Holds for the extensible case too: the reader reports its sub-format as plain PCM.
    EXPECT_EQ(reader.format().wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(reader.format().nChannels, 2);
    EXPECT_EQ(reader.format().wBitsPerSample, 16);
    // For the streamed case this is 8, the bytes really there, not the 0xFFFFFFFF in the header.
    EXPECT_EQ(reader.dataBytes(), c.pcm.size());
    // Larger than the data, so that a single read has to stop at the end of the data by itself.
    Bytes got(64);
    const size_t n = reader.read(got.data(), got.size());
    got.resize(n);
    EXPECT_EQ(got, c.pcm);
    EXPECT_EQ(reader.read(got.data(), 1), 0u);
  }
}

}  // namespace
