// The RealAudio codec library stand-ins: their exports, what their
// initialisation takes and refuses, and their PCM against ffmpeg's and
// faad's on real streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/library_loader.h"
#include "platform/realaudio/ra_codec_api.h"
#include "tests/realaudio_codecs/codec_folder.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_support.h"

namespace {

// One codec library and its entry points.
struct CodecLibrary {
  // A library that fails to load leaves each pointer null, so complete() reports the failure and
  // the constructor has no error of its own to return.
  explicit CodecLibrary(const std::string& code) {
    const std::string path = ratest::codecFolder() + code + ".dll";
    // The path is widened one char at a time with no decoding, so a folder name outside ASCII
    // would not come through intact.
    module = LoadLibraryW(std::wstring(path.begin(), path.end()).c_str());
    if (!module) return;
    resolve(&setAccessPath, "RASetDLLAccessPath");
    resolve(&open, "RAOpenCodec");
    resolve(&open2, "RAOpenCodec2");
    resolve(&init, "RAInitDecoder");
    resolve(&setFlavor, "RASetFlavor");
    resolve(&decode, "RADecode");
    resolve(&freeDecoder, "RAFreeDecoder");
    resolve(&close, "RACloseCodec");
    resolve(&flavorProperty, "RAGetFlavorProperty");
  }
  ~CodecLibrary() {
    // The entry points lead into the loaded module, so they must not be called after this. The
    // tests declare the library before the session, which makes the session's destructor, itself a
    // caller of the library, run first.
    if (module) FreeLibrary(module);
  }
  // F is deduced from the member whose address is passed, so that member's declared type fixes the
  // signature called later. A name the library does not export gives null, which complete()
  // catches. The step through void (*)() is the usual way to convert between unrelated function
  // pointer types without a compiler warning.
  template <typename F>
  void resolve(F* entry, const char* name) {
    *entry = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }
  // CodecSession calls through these pointers without testing them, so they must all be present
  // before a session is built.
  bool complete() const {
    return module && setAccessPath && open && open2 && init && setFlavor && decode && freeDecoder &&
           close && flavorProperty;
  }

  HMODULE module = nullptr;
  PFN_RASetDLLAccessPath setAccessPath = nullptr;
  PFN_RAOpenCodec open = nullptr;
  PFN_RAOpenCodec2 open2 = nullptr;
  PFN_RAInitDecoder init = nullptr;
  PFN_RASetFlavor setFlavor = nullptr;
  PFN_RADecode decode = nullptr;
  PFN_RAFreeDecoder freeDecoder = nullptr;
  PFN_RACloseCodec close = nullptr;
  PFN_RAGetFlavorProperty flavorProperty = nullptr;
};

// What a stream hands the codec: its format and codec data.
struct StreamSetup {
  DWORD sampleRate;
  WORD channels;
  WORD bits;
  DWORD subPacketSize;
  DWORD codedFrameSize;
  std::vector<BYTE> codecData;
  // Not part of RAInitParams: the session passes it to setFlavor once init has succeeded.
  WORD flavor;
};

// An open, initialised context, closed as the decoder closes it.
class CodecSession {
 public:
  // Runs open2, init and setFlavor in that order, each only if the one before succeeded. The
  // results start at -1, so a step that was not reached reads as a failure.
  CodecSession(const CodecLibrary& library, const StreamSetup& setup) : m_library(library) {
    m_openResult = library.open2(&m_context, ratest::codecFolder().c_str());
    if (m_openResult < 0) return;
    RAInitParams params = {};
    params.sampleRate = setup.sampleRate;
    params.bitsPerSample = setup.bits;
    params.channels = setup.channels;
    params.reserved = kRAInitReserved;
    params.subPacketSize = setup.subPacketSize;
    params.codedFrameSize = setup.codedFrameSize;
    params.codecDataLength = static_cast<DWORD>(setup.codecData.size());
    // The bytes still belong to setup, which may be a temporary that ends with the constructor's
    // statement, so the pointer is good for the init call only. Without codec data the codec gets
    // null along with a length of 0.
    params.codecData = setup.codecData.empty() ? nullptr : setup.codecData.data();
    m_initResult = library.init(m_context, &params);
    if (m_initResult >= 0) m_flavorResult = library.setFlavor(m_context, setup.flavor);
  }
  ~CodecSession() {
    // Tests the context and not ready(), because a context whose init or flavour was refused was
    // still opened and has to be released. freeDecoder comes first, since the context is gone once
    // close returns.
    if (m_context) {
      m_library.freeDecoder(m_context);
      m_library.close(m_context);
    }
  }
  bool ready() const { return m_openResult >= 0 && m_initResult >= 0 && m_flavorResult >= 0; }
  LONG initResult() const { return m_initResult; }
  LONG flavorResult() const { return m_flavorResult; }

  // Decodes one frame into a buffer of `capacity` bytes.
  LONG decode(const std::vector<BYTE>& frame, std::vector<BYTE>* pcm, ULONG capacity = 1u << 20) {
    pcm->assign(capacity, 0);
    // Goes in as the room available and comes back as the number of bytes written.
    ULONG length = capacity;
    const LONG result = m_library.decode(m_context, frame.data(), static_cast<ULONG>(frame.size()),
                                         pcm->data(), &length, -1);
    // The length is taken over even when the call fails, so a refusing library must set it to 0
    // for pcm to end up empty. The refused rows of kDecodeCases check this by expecting 0 bytes.
    pcm->resize(length);
    return result;
  }

 private:
  // Held by reference and used again in the destructor, so the library has to outlive the session.
  const CodecLibrary& m_library;
  RACodecContext m_context = nullptr;
  LONG m_openResult = -1;
  LONG m_initResult = -1;
  LONG m_flavorResult = -1;
};

// Each code is the library's file name without its extension, and also the test parameter.
const char* const kCodes[] = {"14_4", "28_8", "ATRC", "COOK", "SIPR", "RAAC"};

class CodecExportsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CodecExportsTest, ExportsEveryEntryPoint) {
  CodecLibrary library(GetParam());
  ASSERT_NE(nullptr, library.module) << GetParam();
  EXPECT_TRUE(library.complete());
  EXPECT_GE(library.setAccessPath(("DT_Codecs=" + ratest::codecFolder()).c_str()), 0);
  RACodecContext context = nullptr;
  // A null place for the context has to be refused with an error, not written through.
  EXPECT_LT(library.open(nullptr), 0);
  ASSERT_GE(library.open(&context), 0);
  ASSERT_NE(nullptr, context);
  // Decoding before initialisation is refused.
  BYTE frame[64] = {};
  BYTE out[64];
  // Starts at 64, so the 0 expected below proves that the refusing call wrote the length itself.
  ULONG length = sizeof(out);
  EXPECT_LT(library.decode(context, frame, sizeof(frame), out, &length, -1), 0);
  EXPECT_EQ(0u, length);
  // Starts at 1 for the same reason: the 0 expected afterwards must come from the library.
  WORD size = 1;
  EXPECT_EQ(nullptr, library.flavorProperty(context, 0, 0, &size));
  EXPECT_EQ(0, size);
  // This context was never initialised, yet freeing its decoder must succeed. CodecSession's
  // destructor makes the same call after a refused init.
  EXPECT_GE(library.freeDecoder(context), 0);
  EXPECT_GE(library.close(context), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CodecExportsTest, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return "code_" + std::string(info.param);
                         });

// Codec data of the kinds the libraries take: Cook's version, samples per
// frame and subbands; ATRAC3's version, samples per frame, delay and mode;
// AAC's byte 2 and AudioSpecificConfig (LC, 44.1 kHz, stereo).
const std::vector<BYTE> kCookStereo = {0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x10};
const std::vector<BYTE> kAtrac3Stereo = {0x00, 0x00, 0x00, 0x04, 0x08,
                                         0x00, 0x08, 0x8E, 0x00, 0x02};
const std::vector<BYTE> kAacStereo = {0x02, 0x12, 0x10};

struct InitCase {
  const char* name;
  const char* code;
  StreamSetup setup;
  bool initAccepted;
  // Looked at only when initAccepted is true, because the session does not reach setFlavor after a
  // refused init.
  bool flavorAccepted;
};

class CodecInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(CodecInitTest, AcceptsOrRefuses) {
  const InitCase& c = GetParam();
  CodecLibrary library(c.code);
  ASSERT_TRUE(library.complete());
  CodecSession session(library, c.setup);
  EXPECT_EQ(c.initAccepted, session.initResult() >= 0);
  if (c.initAccepted) {
    EXPECT_EQ(c.flavorAccepted, session.flavorResult() >= 0);
  }
}

// The refused 14_4 and COOK rows each change one field of the accepted row that heads their group,
// so a wrong result points at that field. sipro_flavour_4 is the one row where init succeeds and
// setFlavor refuses; RAAC, by contrast, takes a flavour of 9.
const InitCase kInitCases[] = {
    {"lpc_mono", "14_4", {8000, 1, 16, 0, 20, {}, 0}, true, true},
    {"lpc_stereo", "14_4", {8000, 2, 16, 0, 20, {}, 0}, false, false},
    {"lpc_8_bit", "14_4", {8000, 1, 8, 0, 20, {}, 0}, false, false},
    {"lpc_rate_zero", "14_4", {0, 1, 16, 0, 20, {}, 0}, false, false},
    {"lpc_rate_absurd", "14_4", {4000000, 1, 16, 0, 20, {}, 0}, false, false},
    {"celp_38", "28_8", {8000, 1, 16, 38, 38, {}, 0}, true, true},
    {"celp_no_frame_size", "28_8", {8000, 1, 16, 38, 0, {}, 0}, false, false},
    {"celp_unsupported_frame_size", "28_8", {8000, 1, 16, 76, 76, {}, 0}, false, false},
    {"sipro_flavour_3", "SIPR", {16000, 1, 16, 0, 40, {}, 3}, true, true},
    {"sipro_flavour_4", "SIPR", {8000, 1, 16, 0, 40, {}, 4}, true, false},
    {"cook_stereo", "COOK", {44100, 2, 16, 186, 372, kCookStereo, 0}, true, true},
    {"cook_no_codec_data", "COOK", {44100, 2, 16, 186, 372, {}, 0}, false, false},
    {"cook_no_sub_packet", "COOK", {44100, 2, 16, 0, 372, kCookStereo, 0}, false, false},
    {"cook_sub_packet_over_frame", "COOK", {44100, 2, 16, 400, 372, kCookStereo, 0}, false, false},
    {"cook_absurd_frame", "COOK", {44100, 2, 16, 186, 0x7FFFFFFF, kCookStereo, 0}, false, false},
    {"atrac3_stereo", "ATRC", {44100, 2, 16, 384, 384, kAtrac3Stereo, 0}, true, true},
    {"atrac3_bad_delay",
     "ATRC",
     {44100, 2, 16, 384, 384, {0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x88, 0x00, 0x02}, 0},
     false,
     false},
    {"aac_stereo", "RAAC", {44100, 2, 16, 0, 0, kAacStereo, 0}, true, true},
    {"aac_any_flavour", "RAAC", {44100, 2, 16, 0, 0, kAacStereo, 9}, true, true},
    {"aac_without_config", "RAAC", {44100, 2, 16, 0, 0, {0x02}, 0}, false, false},
    {"aac_config_not_announced", "RAAC", {44100, 2, 16, 0, 0, {0x01, 0x12, 0x10}, 0}, false, false},
    {"aac_no_codec_data", "RAAC", {44100, 2, 16, 0, 0, {}, 0}, false, false},
};
AKTEST_NAMED_CASES(Setups, CodecInitTest, kInitCases);

enum FrameFill { kZeros, kNoise };

struct DecodeCase {
  const char* name;
  const char* code;
  StreamSetup setup;
  FrameFill fill;
  size_t frameLength;
  int frames;  // decoded in turn; the last one's result counts
  // Bytes of room offered for each decode call, not for all frames together.
  ULONG capacity;
  bool accepted;
  // Size of the last frame's PCM alone, as each decode replaces what pcm held.
  size_t pcmBytes;
};

class CodecDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodecDecodeTest, DecodesWholePackets) {
  const DecodeCase& c = GetParam();
  CodecLibrary library(c.code);
  ASSERT_TRUE(library.complete());
  CodecSession session(library, c.setup);
  ASSERT_TRUE(session.ready());
  std::vector<BYTE> frame(c.frameLength, 0);
  // The fixed seed makes the noise the same in every run, so a failing row can be repeated.
  std::mt19937 random(7);
  std::vector<BYTE> pcm;
  LONG result = -1;
  for (int i = 0; i < c.frames; ++i) {
    // Refilled on each pass, so a kNoise row with several frames hands the codec different bytes
    // each time.
    for (BYTE& b : frame) b = c.fill == kNoise ? static_cast<BYTE>(random()) : 0;
    result = session.decode(frame, &pcm, c.capacity);
  }
  EXPECT_EQ(c.accepted, result >= 0);
  EXPECT_EQ(c.pcmBytes, pcm.size());
}

const ULONG kLarge = 1u << 20;
// PCM sizes are samples times channels times 2 bytes. One 14_4 packet gives 160 * 2 = 320, so a
// capacity of 319 is one byte short, and a 30-byte frame holds one whole packet with 10 bytes left
// over. cook_frame has 372 / 186 = 2 sub-packets, each 256 samples on 2 channels: 2 * 256 * 2 * 2
// = 2048.
const DecodeCase kDecodeCases[] = {
    // 14.4: 20-byte packets of 160 samples.
    {"lpc_one_packet", "14_4", {8000, 1, 16, 0, 20, {}, 0}, kZeros, 20, 1, kLarge, true, 320},
    {"lpc_two_packets", "14_4", {8000, 1, 16, 0, 40, {}, 0}, kNoise, 40, 1, kLarge, true, 640},
    {"lpc_tail_passed_over", "14_4", {8000, 1, 16, 0, 30, {}, 0}, kNoise, 30, 1, kLarge, true, 320},
    {"lpc_short_frame", "14_4", {8000, 1, 16, 0, 20, {}, 0}, kNoise, 19, 1, kLarge, false, 0},
    {"lpc_buffer_too_small", "14_4", {8000, 1, 16, 0, 20, {}, 0}, kNoise, 20, 1, 319, false, 0},
    // 28.8: one 38-byte frame of 160 samples.
    {"celp_frame", "28_8", {8000, 1, 16, 38, 38, {}, 0}, kNoise, 38, 1, kLarge, true, 320},
    // Sipro: the flavour gives the packet size and the samples.
    {"sipro_6k5", "SIPR", {8000, 1, 16, 0, 29, {}, 0}, kNoise, 29, 1, kLarge, true, 576},
    {"sipro_8k5", "SIPR", {8000, 1, 16, 0, 19, {}, 1}, kNoise, 19, 1, kLarge, true, 288},
    {"sipro_5k0", "SIPR", {8000, 1, 16, 0, 37, {}, 2}, kNoise, 37, 1, kLarge, true, 960},
    {"sipro_16k_two_packets",
     "SIPR",
     {16000, 1, 16, 0, 40, {}, 3},
     kNoise,
     40,
     1,
     kLarge,
     true,
     640},
    // Cook: a packet per sub-packet, 256 samples a channel each, after a
    // delay of two packets.
    {"cook_delay",
     "COOK",
     {44100, 2, 16, 186, 372, kCookStereo, 0},
     kNoise,
     372,
     1,
     kLarge,
     true,
     0},
    {"cook_frame",
     "COOK",
     {44100, 2, 16, 186, 372, kCookStereo, 0},
     kNoise,
     372,
     2,
     kLarge,
     true,
     2048},
    // ATRAC3 frames without the sound unit's signature are refused.
    {"atrac3_not_a_frame",
     "ATRC",
     {44100, 2, 16, 384, 384, kAtrac3Stereo, 0},
     kZeros,
     384,
     1,
     kLarge,
     false,
     0},
    // AAC: FAAD2 gives nothing for the first access unit; silence is refused
    // as a unit.
    {"aac_empty_unit", "RAAC", {44100, 2, 16, 0, 0, kAacStereo, 0}, kZeros, 0, 1, kLarge, false, 0},
};
AKTEST_NAMED_CASES(Frames, CodecDecodeTest, kDecodeCases);

std::vector<int16_t> asSamples(const std::vector<BYTE>& bytes) {
  // An odd byte at the end is dropped by the division.
  std::vector<int16_t> samples(bytes.size() / 2);
  // Builds each sample from its low byte and then its high byte, whatever the host's byte order:
  // 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

// ffmpeg's 14.4 encoder's packets, decoded frame by frame, equal ffmpeg's
// decode of the same file (the same library decodes both).
TEST(CodecAgainstReference, LpcEqualsFfmpeg) {
  if (!aktest::haveTools({"ffmpeg"})) GTEST_SKIP() << "ffmpeg missing";
  aktest::TempDir dir;
  const std::string rm = dir.path("lpc.rm"), raw = dir.path("lpc.raw"), pcm = dir.path("lpc.pcm");
  // The first command encodes the tone, the second copies the coded packets out without their
  // container, and the third writes ffmpeg's own decode as bare 16-bit PCM. The && chain stops at
  // the first failure, which then fails the assertion.
  ASSERT_TRUE(
      aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i "
                  "\"sine=frequency=440:sample_rate=8000:duration=2\" -ac 1 -c:a real_144 " +
                  rm + " && ffmpeg -v error -y -i " + rm + " -map 0:a -c copy -f data " + raw +
                  " && ffmpeg -v error -y -i " + rm + " -f s16le " + pcm));
  const std::vector<BYTE> frames = aktest::readFile(raw);
  const std::vector<BYTE> expected = aktest::readFile(pcm);
  // The raw file has no marks between packets, so cutting it every 20 bytes is right only if the
  // length divides evenly.
  ASSERT_EQ(0u, frames.size() % 20);
  // With no packets the loop below would not run and nothing would have been decoded.
  ASSERT_FALSE(frames.empty());

  CodecLibrary library("14_4");
  CodecSession session(library, {8000, 1, 16, 0, 20, {}, 0});
  ASSERT_TRUE(session.ready());
  std::vector<BYTE> decoded, pcmOut;
  for (size_t offset = 0; offset < frames.size(); offset += 20) {
    ASSERT_GE(
        session.decode(std::vector<BYTE>(frames.begin() + offset, frames.begin() + offset + 20),
                       &pcmOut),
        0);
    decoded.insert(decoded.end(), pcmOut.begin(), pcmOut.end());
  }
  EXPECT_EQ(expected.size(), decoded.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers; the size check
  // above tells a length difference from a content difference.
  EXPECT_TRUE(expected == decoded);
}

// The access units of an ADTS file and its AudioSpecificConfig (from the
// first header), as RealMedia carries AAC.
bool accessUnits(const std::vector<BYTE>& adts, std::vector<std::vector<BYTE>>* units,
                 std::vector<BYTE>* config) {
  size_t pos = 0;
  // 7 bytes is the shortest ADTS header, so h[0] to h[6] can be read. Fewer bytes than that at the
  // end are ignored.
  while (pos + 7 <= adts.size()) {
    const BYTE* h = &adts[pos];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
    // The low bit of h[1] is set when there is no CRC; otherwise 2 CRC bytes lengthen the header
    // to 9.
    const size_t headerLength = (h[1] & 1) ? 7 : 9;
    // A 13-bit length spread over three bytes, header included. With h[3] = 0x80, h[4] = 0x2E and
    // h[5] = 0x7F it is 0 + 368 + 3 = 371, which leaves a unit of 364 bytes after a 7-byte header.
    const size_t frameLength = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    // Keeps the unit's range from running backwards or past the file, and ensures that pos moves
    // forward on every pass.
    if (frameLength < headerLength || pos + frameLength > adts.size()) return false;
    if (config->empty()) {
      // ADTS stores the object type less one, hence the + 1.
      const int objectType = (h[2] >> 6) + 1, rateIndex = (h[2] >> 2) & 0xF;
      const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
      // Packs 5 bits of object type, 4 of rate index and 4 of channels, so the rate index
      // straddles the two bytes. Type 2, index 4 and 2 channels give 0x12 and 0x10, the same bytes
      // as in kAacStereo.
      config->push_back(static_cast<BYTE>((objectType << 3) | (rateIndex >> 1)));
      config->push_back(static_cast<BYTE>(((rateIndex & 1) << 7) | (channels << 3)));
    }
    units->emplace_back(h + headerLength, h + frameLength);
    pos += frameLength;
  }
  return !units->empty();
}

struct AacCase {
  const char* name;
  const char* signal;  // lavfi source
  // Must match what the signal produces, since it is passed to the codec and also decides whether
  // the reference is folded to mono.
  int channels;
};

class AacAgainstFaadTest : public ::testing::TestWithParam<AacCase> {};

// The AAC library's PCM equals faad's decode of the same access units, with
// more than two channels in WAVE order as faad writes them.
TEST_P(AacAgainstFaadTest, EqualsFaad) {
  const AacCase& c = GetParam();
  if (!aktest::haveTools({"ffmpeg", "faad"})) GTEST_SKIP() << "ffmpeg or faad missing";
  aktest::TempDir dir;
  const std::string aac = dir.path("in.aac"), wav = dir.path("ref.wav");
  ASSERT_TRUE(aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i \"" + std::string(c.signal) +
                          "\" -c:a aac -b:a 192k -f adts " + aac + " && faad -q -o " + wav + " " +
                          aac + " >/dev/null 2>&1"));
  std::vector<std::vector<BYTE>> units;
  std::vector<BYTE> config;
  ASSERT_TRUE(accessUnits(aktest::readFile(aac), &units, &config));
  aktest::Wav reference;
  ASSERT_TRUE(aktest::readWav(wav, &reference));

  // The config goes behind a leading 0x02, the form kAacStereo has; the aac_config_not_announced
  // row shows that 0x01 there is refused.
  std::vector<BYTE> codecData = {0x02};
  codecData.insert(codecData.end(), config.begin(), config.end());
  CodecLibrary library("RAAC");
  CodecSession session(library, {44100, static_cast<WORD>(c.channels), 16, 0, 0, codecData, 0});
  ASSERT_TRUE(session.ready());
  std::vector<BYTE> decoded, pcm;
  for (const std::vector<BYTE>& unit : units) {
    // A unit may succeed and still give no PCM, as the decoder's first one does; the insert then
    // adds nothing.
    ASSERT_GE(session.decode(unit, &pcm), 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  // faad writes a mono stream as two equal channels.
  std::vector<int16_t> expected = asSamples(reference.pcm);
  if (c.channels == 1 && reference.format.nChannels == 2) {
    // Keeps the first sample of each pair. Working in place is sound because the read index 2 * i
    // is never behind the write index i: a a b b becomes a b, and the resize cuts off the rest.
    for (size_t i = 0; 2 * i < expected.size(); ++i) expected[i] = expected[2 * i];
    expected.resize(expected.size() / 2);
  }
  EXPECT_EQ(expected.size(), decoded.size() / 2);
  EXPECT_TRUE(expected == asSamples(decoded));
}

// Each signal runs at 44100 Hz, the rate the test passes to the codec. The 5.1 row puts a
// different frequency on each of its six channels, so channels delivered in the wrong order would
// show in the comparison.
const AacCase kAacCases[] = {
    {"stereo", "sine=frequency=440:sample_rate=44100:duration=1,aformat=channel_layouts=stereo", 2},
    {"mono", "sine=frequency=440:sample_rate=44100:duration=1", 1},
    {"surround_5_1",
     "aevalsrc=sin(200*2*PI*t)|sin(300*2*PI*t)|sin(400*2*PI*t)|sin(50*2*PI*t)|sin(500*2*PI*t)|"
     "sin(600*2*PI*t):s=44100:d=1:c=5.1",
     6},
};
AKTEST_NAMED_CASES(Streams, AacAgainstFaadTest, kAacCases);

}  // namespace
