// The FLAC stream encoder: its settings and the declared total as a table,
// the stream it writes (blocks, tags, the library's old defaults), sample
// conversion, failures of the sink, and round trips through the flac tool
// for every width, channel count and level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/flac/flac_compatible_buffer.h"
#include "encoders/flac/flac_stream_encoder.h"
#include "tests/encoders/encoder_fixture.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/test_support.h"

namespace {

using enctest::RecordingSink;
using enctest::pcmFormat;
using flactest::Bytes;

// An encoder made through its create function, holding one reference.
class Encoder {
 public:
  Encoder() {
    // A newly created object holds no reference yet; the first query takes the one that keeps it
    // alive. The second query adds another, which is given back at once, so `settings` is valid
    // just as long as `encoder` holds its reference and must not be used after release().
    HRESULT hr = E_FAIL;
    CUnknown* object = CFlacStreamEncoder::CreateInstance(nullptr, &hr);
    object->NonDelegatingQueryInterface(IID_IEncoder, reinterpret_cast<void**>(&encoder));
    encoder->QueryInterface(IID_IFlacStreamEncoder, reinterpret_cast<void**>(&settings));
    settings->Release();  // one reference, held through `encoder`
  }
  ~Encoder() { release(); }
  // Clearing the pointer lets the destructor run after an explicit release without giving the
  // reference back twice.
  void release() {
    if (encoder) encoder->Release();
    encoder = nullptr;
  }
  IEncoder* operator->() const { return encoder; }

  IEncoder* encoder = nullptr;
  IFlacStreamEncoder* settings = nullptr;
};

// Interleaved PCM with a tone and a little noise on every channel.
Bytes makePcm(int channels, int bits, int frames, uint32_t seed = 1) {
  const int bytes = bits / 8;
  Bytes pcm(static_cast<size_t>(frames) * channels * bytes);
  const double full = std::ldexp(1.0, bits - 1) - 1;
  size_t at = 0;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The noise comes from a generator seeded by the caller, so equal arguments give equal PCM
      // and a test can rebuild its input. The top 8 bits of the state are scaled to the range from
      // -0.5 to just below 0.5.
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 24) / 256.0 - 0.5;
      // Channel c carries a tone of 220 * (c + 1) Hz, so swapped channels would be noticed. The
      // peak is about 0.505 of full scale, which leaves no risk of clipping.
      double v = 0.5 * std::sin(2 * M_PI * (220.0 * (c + 1)) * i / 44100.0) + 0.01 * noise;
      int32_t s = static_cast<int32_t>(std::lround(v * full));
      if (bits == 8) {
        s += 128;
      }
      // Bytes are stored low byte first, as WAVE data requires. The cast to unsigned gives
      // negative samples their two's complement pattern.
      for (int b = 0; b < bytes; ++b) pcm[at++] = static_cast<BYTE>(static_cast<uint32_t>(s) >> (8 * b));
    }
  }
  return pcm;
}

// What libFLAC reads back from an encoded stream in memory.
struct Readback {
  bool ok = false;
  uint64_t totalSamples = 0;
  unsigned minBlockSize = 0, maxBlockSize = 0, minFrameSize = 0, maxFrameSize = 0;
  bool md5Set = false;
  std::vector<int> blockTypes;  // metadata blocks in order
  std::vector<std::string> comments;
  std::vector<unsigned> blockSizes;
  std::vector<int> subframeTypes;
  std::vector<int> channelAssignments;
  std::vector<int32_t> samples;  // interleaved
};

// The callbacks run inside the decoding calls of readBack and write straight into the Readback
// passed in, which therefore has to outlive the decoder.
class ReadbackDecoder : public flactest::MemoryFlacDecoder {
 public:
  ReadbackDecoder(const Bytes& bytes, Readback* out) : MemoryFlacDecoder(bytes), m_out(out) {}

 protected:
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
    m_out->blockSizes.push_back(frame->header.blocksize);
    m_out->channelAssignments.push_back(frame->header.channel_assignment);
    for (unsigned c = 0; c < frame->header.channels; ++c)
      m_out->subframeTypes.push_back(frame->subframes[c].type);
    // libFLAC delivers one buffer per channel; the loops interleave them so that the result can be
    // compared with the PCM that went in.
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
      for (unsigned c = 0; c < frame->header.channels; ++c) m_out->samples.push_back(buffer[c][i]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  void metadata_callback(const ::FLAC__StreamMetadata* metadata) override {
    m_out->blockTypes.push_back(metadata->type);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
      const FLAC__StreamMetadata_StreamInfo& si = metadata->data.stream_info;
      m_out->totalSamples = si.total_samples;
      m_out->minBlockSize = si.min_blocksize;
      m_out->maxBlockSize = si.max_blocksize;
      m_out->minFrameSize = si.min_framesize;
      m_out->maxFrameSize = si.max_framesize;
      // An MD5 that was not computed is stored as 16 zero bytes, so a single nonzero byte counts
      // as set.
      for (int i = 0; i < 16; ++i) m_out->md5Set |= si.md5sum[i] != 0;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
      const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
      for (unsigned i = 0; i < vc.num_comments; ++i)
        m_out->comments.emplace_back(reinterpret_cast<const char*>(vc.comments[i].entry),
                                     vc.comments[i].length);
    }
  }
  // The library may carry on after an error, so the error is remembered here and readBack turns it
  // into a failed result.
  void error_callback(::FLAC__StreamDecoderErrorStatus) override { m_failed = true; }

 public:
  bool m_failed = false;

 private:
  Readback* m_out;
};

Readback readBack(const Bytes& bytes) {
  Readback out;
  ReadbackDecoder decoder(bytes, &out);
  // By default the decoder reports STREAMINFO and nothing else. This asks for the other blocks
  // too, and it must come before init, which fixes the settings.
  decoder.set_metadata_respond_all();
  out.ok = decoder.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
           decoder.process_until_end_of_stream() && !decoder.m_failed;
  return out;
}

// Sample values of 16-bit stereo PCM as the library's 32-bit samples.
std::vector<int32_t> asSamples(const Bytes& pcm, int bits) {
  std::vector<int32_t> out;
  const int bytes = bits / 8;
  // Bytes at the end that do not fill a sample are ignored.
  for (size_t i = 0; i + bytes <= pcm.size(); i += static_cast<size_t>(bytes)) {
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(pcm[i + b]) << (8 * b);
    if (bits == 8) {
      out.push_back(static_cast<int32_t>(v) - 128);
    } else {
      const uint32_t sign = 1u << (bits - 1);
      // Sign extension without a branch: for 16 bits, 0x8000 becomes 0 and then -32,768, and
      // 0xFFFF becomes 0x7FFF and then -1.
      out.push_back(static_cast<int32_t>((v ^ sign) - sign));
    }
  }
  return out;
}

TEST(FlacEncoderTest, DeclaredTotals) {
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  // A call that would pass the declared total is refused whole with -2 and writes nothing. After
  // 1500 frames are refused, 1000 still fit exactly, and one more is again too many. Zero and a
  // negative value leave no total behind, so encoding is unlimited and the stream says 0.
  const struct {
    const char* name;
    int declare;
    int declareResult;
    std::vector<int> encodeFrames;  // one Encode call each
    std::vector<int> results;
    uint64_t streamTotal;
    size_t samplesEncoded;
  } cases[] = {
      {"over_then_exact_then_over", 1000, 0, {1500, 1000, 1}, {-2, 0, -2}, 1000, 1000},
      {"split_across_calls", 1000, 0, {600, 400, 1}, {0, 0, -2}, 1000, 1000},
      {"zero_declares_nothing", 0, 0, {3000}, {0}, 0, 3000},
      {"negative_refused", -5, -1, {10}, {0}, 0, 10},
  };
  for (const auto& c : cases) {
    Encoder e;
    RecordingSink sink;
    EXPECT_EQ(e.settings->SetTotalSamplesEstimate(c.declare), c.declareResult) << c.name;
    ASSERT_EQ(e->Start(&sink, &stereo), 0) << c.name;
    for (size_t i = 0; i < c.encodeFrames.size(); ++i) {
      Bytes pcm = makePcm(2, 16, c.encodeFrames[i]);
      EXPECT_EQ(e->Encode(pcm.data(), static_cast<int>(pcm.size())), c.results[i])
          << c.name << " call " << i;
    }
    ASSERT_EQ(e->Finish(), 0) << c.name;
    const Readback r = readBack(sink.bytes());
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.totalSamples, c.streamTotal) << c.name;
    EXPECT_EQ(r.samples.size() / 2, c.samplesEncoded) << c.name;
  }
}

TEST(FlacEncoderTest, SettingsTakenOnlyWhileNoStreamIsOpen) {
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  EXPECT_EQ(e.settings->SetTotalSamplesEstimate(0), 0);
  EXPECT_EQ(e.settings->SetTotalSamplesEstimate(500), 0);
  // The zero before stored nothing, which is why 500 was still accepted. Once a real total is
  // stored, another one is refused.
  EXPECT_EQ(e.settings->SetTotalSamplesEstimate(600), -1);  // a total is stored
  EXPECT_EQ(e.settings->SetCompressionLevel(3), 0);
  EXPECT_EQ(e.settings->SetVerify(TRUE), 0);
  ASSERT_EQ(e->Start(&sink, &stereo), 0);
  EXPECT_EQ(e.settings->SetCompressionLevel(5), -1);
  EXPECT_EQ(e.settings->SetVerify(FALSE), -1);
  EXPECT_EQ(e->Start(&sink, &stereo), -1);  // one stream per object
  ASSERT_EQ(e->Finish(), 0);
  // Finish closes the stream, and settings are accepted again.
  EXPECT_EQ(e.settings->SetCompressionLevel(5), 0);
}

TEST(FlacEncoderTest, AHeldFrameOverTheTotalStaysHeld) {
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  ASSERT_EQ(e.settings->SetTotalSamplesEstimate(2), 0);
  ASSERT_EQ(e->Start(&sink, &stereo), 0);
  Bytes pcm = makePcm(2, 16, 4);
  ASSERT_EQ(e->Encode(pcm.data(), 9), 0);      // two frames and one byte held
  EXPECT_EQ(e->Encode(pcm.data() + 9, 3), -2);  // completes a third frame
  // The first of the two calls gave 8 bytes of whole frames and one byte over. The refused call
  // leaves that byte waiting, and Finish drops it, so two stereo frames, or four samples, remain.
  ASSERT_EQ(e->Finish(), 0);
  EXPECT_EQ(readBack(sink.bytes()).samples.size(), 4u);
}

TEST(FlacEncoderTest, StreamLayoutAndClassicDefaults) {
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  ASSERT_EQ(e->Start(&sink, &stereo), 0);
  EXPECT_EQ(e->SetTitle(L"after start"), 0);  // not written
  // 5000 frames make four blocks of 1152 and a last one of 392, which is why the block size loop
  // below leaves out the final block.
  Bytes pcm = makePcm(2, 16, 5000);
  ASSERT_EQ(e->Encode(pcm.data(), static_cast<int>(pcm.size())), 0);
  ASSERT_EQ(e->Finish(), 0);
  const Readback r = readBack(sink.bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().begin() + 4), "fLaC");
  EXPECT_EQ(r.blockTypes, (std::vector<int>{FLAC__METADATA_TYPE_STREAMINFO,
                                            FLAC__METADATA_TYPE_VORBIS_COMMENT}));
  EXPECT_TRUE(r.comments.empty());
  // Never rewritten: no total, frame sizes or MD5.
  EXPECT_EQ(r.totalSamples, 0u);
  // Frame sizes and the MD5 are known only when encoding is over. Writing them would mean going
  // back to the head of the stream, and the sink is not seeked.
  EXPECT_EQ(r.minFrameSize, 0u);
  EXPECT_EQ(r.maxFrameSize, 0u);
  EXPECT_FALSE(r.md5Set);
  // Blocks of 1152, fixed predictors (or constant/verbatim), no mid-side.
  EXPECT_EQ(r.minBlockSize, 1152u);
  EXPECT_EQ(r.maxBlockSize, 1152u);
  for (size_t i = 0; i + 1 < r.blockSizes.size(); ++i) EXPECT_EQ(r.blockSizes[i], 1152u);
  for (int type : r.subframeTypes) EXPECT_NE(type, FLAC__SUBFRAME_TYPE_LPC);
  for (int assignment : r.channelAssignments)
    EXPECT_EQ(assignment, FLAC__CHANNEL_ASSIGNMENT_INDEPENDENT);
  EXPECT_EQ(r.samples, asSamples(pcm, 16));
  // Written strictly in order: the sink was never seeked.
  EXPECT_TRUE(sink.seeks.empty());
}

TEST(FlacEncoderTest, TagsInUtf8) {
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX mono = pcmFormat(1, 16);
  e->SetTitle(L"first");
  e->SetArtist(L"Ren\u00e9e \u00c5ngstr\u00f6m");
  // Setting a name again replaces its value and keeps its place, so Title stays in front of
  // Artist. Names are compared with their case, so `title` is a separate entry, and a null value
  // is written as an empty one.
  e->SetTitle(L"T\u00edtulo \u266b");
  e->SetTag(L"title", L"lower case is another name");
  e->SetTag(L"GENRE", nullptr);
  ASSERT_EQ(e->Start(&sink, &mono), 0);
  ASSERT_EQ(e->Finish(), 0);
  const Readback r = readBack(sink.bytes());
  ASSERT_TRUE(r.ok);
  // The Artist literal is split behind \xA9 because the letter e that follows would be read as
  // another hex digit.
  EXPECT_EQ(r.comments, (std::vector<std::string>{"Title=T\xC3\xADtulo \xE2\x99\xAB",
                                                  "Artist=Ren\xC3\xA9" "e \xC3\x85ngstr\xC3\xB6m",
                                                  "title=lower case is another name",
                                                  "GENRE="}));
}

TEST(FlacEncoderTest, RefusedInput) {
  const struct {
    const char* name;
    WAVEFORMATEX format;
  } cases[] = {
      {"32_bits", pcmFormat(2, 32)},
      {"12_bits", pcmFormat(2, 12)},
      {"no_channels", pcmFormat(0, 16)},
      {"nine_channels", pcmFormat(9, 16)},
      {"rate_0", pcmFormat(2, 16, 0)},
  };
  for (const auto& c : cases) {
    Encoder e;
    RecordingSink sink;
    EXPECT_EQ(e->Start(&sink, &c.format), -1) << c.name;
    BYTE pcm[8] = {};
    EXPECT_EQ(e->Encode(pcm, sizeof(pcm)), -1) << c.name;
    // Nothing was opened, so there is nothing to complete, and Finish reports success.
    EXPECT_EQ(e->Finish(), 0) << c.name;
  }
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  EXPECT_EQ(e->Start(nullptr, &stereo), -1);
  EXPECT_EQ(e->Start(&sink, nullptr), -1);
  BYTE pcm[4] = {};
  EXPECT_EQ(e->Encode(pcm, 4), -1);  // before Start: nothing is kept
  EXPECT_TRUE(sink.bytes().empty());
}

TEST(FlacEncoderTest, SampleConversion) {
  // load takes the bytes per sample, the source and the number of samples, and fills m_data from
  // its start. Unsigned 8-bit input is shifted by 128, and wider input is read low byte first and
  // sign-extended: 00 00 80 becomes -8,388,608. Other widths, such as 5 bytes, are refused.
  CFlacCompatibleBuffer buffer;
  ASSERT_TRUE(buffer.reserve(4));
  const BYTE u8[] = {128, 255, 0};
  ASSERT_TRUE(buffer.load(1, u8, 3));
  EXPECT_EQ(buffer.m_data[0], 0);
  EXPECT_EQ(buffer.m_data[1], 127);
  EXPECT_EQ(buffer.m_data[2], -128);
  const BYTE s16[] = {0x00, 0x80, 0xFF, 0x7F};
  ASSERT_TRUE(buffer.load(2, s16, 2));
  EXPECT_EQ(buffer.m_data[0], -32768);
  EXPECT_EQ(buffer.m_data[1], 32767);
  const BYTE s24[] = {0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
  ASSERT_TRUE(buffer.load(3, s24, 2));
  EXPECT_EQ(buffer.m_data[0], -8388608);
  EXPECT_EQ(buffer.m_data[1], 1);
  EXPECT_FALSE(buffer.load(5, s24, 1));
}

TEST(FlacEncoderTest, APartialFrameAtFinishIsDropped) {
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  ASSERT_EQ(e->Start(&sink, &stereo), 0);
  Bytes pcm = makePcm(2, 16, 3);
  ASSERT_EQ(e->Encode(pcm.data(), 11), 0);  // two frames and 3 bytes of a 4-byte one
  ASSERT_EQ(e->Finish(), 0);
  EXPECT_EQ(readBack(sink.bytes()).samples.size(), 4u);
}

TEST(FlacEncoderTest, ReleaseWithoutFinishCompletesTheStream) {
  // The sink is declared outside the inner block because the encoder writes its last data when it
  // is destroyed there. 3000 frames are two blocks of 1152 and 696 frames over, so the comparison
  // holds only if that short block was written as well.
  RecordingSink sink;
  Bytes pcm = makePcm(1, 16, 3000);
  {
    Encoder e;
    const WAVEFORMATEX mono = pcmFormat(1, 16);
    ASSERT_EQ(e->Start(&sink, &mono), 0);
    ASSERT_EQ(e->Encode(pcm.data(), static_cast<int>(pcm.size())), 0);
  }
  const Readback r = readBack(sink.bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.samples, asSamples(pcm, 16));
}

TEST(FlacEncoderTest, ARefusingSinkFailsTheStream) {
  const WAVEFORMATEX stereo = pcmFormat(2, 16);
  {
    Encoder e;
    RecordingSink sink;
    sink.failWritesFrom = 0;  // the head cannot be written
    EXPECT_EQ(e->Start(&sink, &stereo), -1);
  }
  {
    Encoder e;
    RecordingSink sink;
    ASSERT_EQ(e->Start(&sink, &stereo), 0);
    // Start has already written the head. Counting those writes makes the next one the first to
    // fail.
    sink.failWritesFrom = static_cast<int>(sink.writes.size());
    // 10,000 frames fill eight blocks of 1152, so the encoder has to write during the call and
    // cannot keep the failure back until Finish.
    Bytes pcm = makePcm(2, 16, 10000);
    EXPECT_EQ(e->Encode(pcm.data(), static_cast<int>(pcm.size())), -1);
    EXPECT_EQ(e->Finish(), -1);
  }
}

// Round trips through the flac tool.
struct RoundTripCase {
  const char* name;
  int channels;
  int bits;
  int level;  // -1: no level set
  int chunk;  // 0: random chunk sizes
};

const RoundTripCase kRoundTrips[] = {
    {"u8_stereo", 2, 8, -1, 0},         {"s16_stereo", 2, 16, -1, 0},
    {"s24_stereo", 2, 24, -1, 0},       {"mono", 1, 16, 5, 7},
    {"three", 3, 16, 5, 0},             {"four", 4, 16, 5, 0},
    {"five", 5, 16, 5, 13},             {"six", 6, 16, 5, 0},
    {"seven", 7, 24, 5, 0},             {"eight", 8, 8, 5, 0},
    {"level_0", 2, 16, 0, 0},           {"level_1", 2, 16, 1, 1},
    {"level_2", 2, 16, 2, 0},           {"level_3", 2, 16, 3, 0},
    {"level_4", 2, 16, 4, 0},           {"level_5", 2, 16, 5, 0},
    {"level_6", 2, 24, 6, 0},           {"level_7", 2, 16, 7, 0},
    {"level_8", 2, 16, 8, 4099},
};

class FlacEncoderRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without the tools reports a
  // skip and not a failure.
  void SetUp() override {
    if (!aktest::haveTools({"flac", "metaflac"})) GTEST_SKIP() << "flac and metaflac needed";
  }
};

TEST_P(FlacEncoderRoundTripTest, FlacDecodesTheInputBack) {
  const RoundTripCase& c = GetParam();
  Encoder e;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(c.channels, c.bits);
  if (c.level >= 0) {
    ASSERT_EQ(e.settings->SetCompressionLevel(c.level), 0);
  }
  const int frames = 20000;
  // The total equals the number of frames fed below; a smaller one would make Encode refuse data.
  // It has to be set before Start, like the level and the title.
  ASSERT_EQ(e.settings->SetTotalSamplesEstimate(frames), 0);
  ASSERT_EQ(e->SetTitle(L"R\u00f6und tr\u00edp"), 0);
  ASSERT_EQ(e->Start(&sink, &format), 0);
  // The seed depends on channels and width, for example 2 * 31 + 16 = 78 for 16-bit stereo, so
  // these formats get different noise that is still the same on each run.
  const Bytes pcm = makePcm(c.channels, c.bits, frames, static_cast<uint32_t>(c.channels * 31 + c.bits));
  ASSERT_TRUE(enctest::feed(e.encoder, pcm, c.chunk));
  ASSERT_EQ(e->Finish(), 0);

  aktest::TempDir dir;
  const std::string path = dir.path("out.flac");
  ASSERT_TRUE(aktest::writeFile(path, sink.bytes()));
  // flac -t warns that the MD5 signature is unset, and passes.
  EXPECT_TRUE(aktest::run("flac -s -t '" + path + "' 2>/dev/null"));
  Bytes decoded;
  ASSERT_TRUE(flactest::decodeWithFlacTool(path, c.bits, &decoded));
  // The vectors are compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not
  // the contents.
  EXPECT_TRUE(decoded == pcm) << c.name << ": " << decoded.size() << " bytes, " << pcm.size()
                              << " expected";
  std::string listing;
  ASSERT_TRUE(aktest::run("metaflac --list --block-type=VORBIS_COMMENT '" + path + "'", &listing));
  EXPECT_NE(listing.find("comment[0]: Title=R\xC3\xB6und tr\xC3\xADp"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Formats, FlacEncoderRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           // The case name becomes part of the test name, so names in the table
                           // must be unique and consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
