// The FLAC splitter and decoder in the host's graph: the filter and pin
// answers, connection refusals, playback compared sample for sample with
// the flac tool, channel order, seeking by the seek table and by the
// interpolation search, a download, unknown totals and a damaged frame.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/class_ids.h"
#include "framework/splitter_interfaces.h"
#include "platform/dshow/mmreg.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"

namespace {

using aktest::GraphPlayback;
using flactest::Bytes;
using flactest::FlacFile;
using flactest::kFlacDecoder;
using flactest::kFlacSplitter;

// The 100 ns units of REFERENCE_TIME in one second. The 64-bit type keeps products with sample
// counts from overflowing an int.
const int64_t kUnits = 10000000;

// Leaves the sample rate at the signal's default; cases that need another rate set it on the
// result.
FlacFile flacFile(int channels, int bits, double seconds, const char* options = "") {
  FlacFile f;
  f.signal.channels = channels;
  f.signal.bits = bits;
  f.signal.seconds = seconds;
  f.options = options;
  return f;
}

// The first sample a time falls on, as the container stamps frame starts.
int64_t sampleAt(REFERENCE_TIME t, int rate) { return (t * rate + kUnits - 1) / kUnits; }

TEST(FlacSplitterTest, FilterAndPin) {
  // Three hand-made frames are enough here, so this test runs without the flac tool.
  const Bytes file = flactest::constantStream(flactest::StreamInfo(), 3);
  GraphPlayback playback(file, kFlacSplitter);
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_FlacSplitter));
  ASSERT_EQ(playback.connectSource(), S_OK);
  // Looked up after the source is connected, because a refused connection leaves the splitter with
  // no output pin.
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  PIN_INFO info;
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"FLACSplOutput - Track 1, Audio 1");
  // QueryPinInfo hands out a reference to the filter, which the caller has to release.
  if (info.pFilter) info.pFilter->Release();
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  // One slot more than the two expected types, so that an unexpected third would show in fetched.
  AM_MEDIA_TYPE* type[3] = {};
  ULONG fetched = 0;
  types->Next(3, type, &fetched);
  types->Release();
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(IsEqualGUID(type[0]->subtype, MEDIASUBTYPE_FLAC));
  EXPECT_TRUE(IsEqualGUID(type[1]->subtype, MEDIASUBTYPE_FLAC_FRAMED));
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(type[i]);

  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  LONG bitrate = 0;
  // The null pointer is reported even though the pin is unconnected, so the argument is checked
  // before the connection.
  EXPECT_EQ(audio->GetBitrate(nullptr), E_POINTER);
  EXPECT_EQ(audio->GetBitrate(&bitrate), E_UNEXPECTED);  // unconnected
  audio->Release();
  out->Release();
}

TEST(FlacSplitterTest, ConnectedBitrate) {
  flactest::StreamInfo info;
  // The total has to agree with the three frames built below, since the expected bitrate spreads
  // their bytes over this many samples.
  info.totalSamples = 3 * 4096;
  GraphPlayback playback(flactest::constantStream(info, 3), kFlacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({}));
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(playback.splitterPin(0)->QueryInterface(IID_IGetAudioInfo,
                                                     reinterpret_cast<void**>(&audio)),
            S_OK);
  LONG bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  // Three frames of 14 bytes for 3 x 4096 samples at 44.1 kHz.
  EXPECT_EQ(bitrate, 3 * 14 * 44100 / (3 * 4096) * 8);
  audio->Release();
}

struct RefusalCase {
  const char* name;
  Bytes bytes;
};

class FlacSplitterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Unusable input must be turned down when the source connects, before an output pin exists for
// anything downstream to connect to.
TEST_P(FlacSplitterRefusalTest, RefusesTheConnection) {
  GraphPlayback playback(GetParam().bytes, kFlacSplitter);
  EXPECT_EQ(playback.connectSource(), VFW_E_INVALID_MEDIA_TYPE);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  EXPECT_EQ(out, nullptr);
  // Reached with a pin only when the check above has failed; the reference is still given back.
  if (out) out->Release();
}

std::vector<RefusalCase> refusalCases() {
  flactest::StreamInfo bad;
  // Below the 16 samples the format sets as the smallest block size, while the marker and the
  // frames are built as usual.
  bad.minBlockSize = 8;
  Bytes ogg = {'O', 'g', 'g', 'S', 0, 2};
  // Padded so that the refusal comes from the Ogg marker and not from the input being too short.
  ogg.resize(200, 0);
  // The empty row has no marker to read, and marker_only has the right four bytes with no metadata
  // block after them.
  return {
      {"empty", {}},
      {"ogg", ogg},
      {"bad_streaminfo", flactest::constantStream(bad, 2)},
      {"marker_only", {'f', 'L', 'a', 'C'}},
  };
}
AKTEST_NAMED_CASES(Inputs, FlacSplitterRefusalTest, refusalCases());

struct PlayCase {
  const char* name;
  FlacFile file;
};

class FlacPlaybackTest : public ::testing::TestWithParam<PlayCase> {
 protected:
  void SetUp() override { AKTEST_REQUIRE_TOOLS("flac", "ffmpeg"); }
};

// Makes the file, decodes it once with the flac tool and once through the splitter and decoder,
// and compares the two. The tone check then looks at the channels one by one, so a wrong order is
// reported for the channel concerned.
TEST_P(FlacPlaybackTest, PlaysAsFlacDecodes) {
  const PlayCase& c = GetParam();
  const std::string path = flactest::makeFlacFile(c.file);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  // The flac tool reads no result line: the same frames without it.
  FlacFile plain = c.file;
  // Only the reference loses the line; playback still gets the file that has it.
  if (plain.extra == FlacFile::kResultLine) plain.extra = FlacFile::kNone;
  aktest::Pcm reference;
  ASSERT_TRUE(flactest::decodeReference(flactest::makeFlacFile(plain), &reference))
      << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kFlacSplitter, {kFlacDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::PlayedStream& s = played.streams[0];
  EXPECT_EQ(s.decoder, kFlacDecoder.name);
  EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference));
  // The seven-channel file is made with --channel-map=none, so its expected mask is 0 and not the
  // one the signal would give.
  EXPECT_EQ(s.pcm.channelMask, c.file.signal.channels == 7 ? 0u : c.file.signal.mask());
  // Each channel's tone where the format's order puts it.
  for (int ch = 0; ch < c.file.signal.channels; ++ch)
    EXPECT_EQ(aktest::dominantFrequency(s.pcm, ch, aktest::toneFrequencies(c.file.signal.channels)),
              c.file.signal.tone(ch))
        << "channel " << ch;
  // A known total gives the exact duration, cut to whole units.
  if (c.file.extra != FlacFile::kFromPipe) {
    EXPECT_EQ(played.duration, reference.frames() * kUnits / c.file.signal.sampleRate);
  } else {
    // With an unknown total the duration reads as the largest 64-bit value, not as 0 or an error.
    EXPECT_EQ(played.duration, std::numeric_limits<LONGLONG>::max());
  }
}

std::vector<PlayCase> playCases() {
  FlacFile pipe = flacFile(2, 16, 2), id3 = flacFile(2, 16, 1), result = flacFile(1, 16, 1);
  pipe.extra = FlacFile::kFromPipe;
  id3.extra = FlacFile::kId3v2InFront;
  result.extra = FlacFile::kResultLine;
  // The rate is not a parameter of flacFile, so these two are changed afterwards.
  FlacFile rate8k = flacFile(2, 16, 1), rate192k = flacFile(2, 16, 1);
  rate8k.signal.sampleRate = 8000;
  rate192k.signal.sampleRate = 192000;
  // The largest blocks get longer signals so that more than one full frame is played: 3 seconds
  // are 132300 samples, two blocks of 65535 and a last one of 1230.
  return {
      {"u8_mono", flacFile(1, 8, 1)},
      {"u8_stereo", flacFile(2, 8, 1)},
      {"s16_mono", flacFile(1, 16, 1)},
      {"s16_stereo", flacFile(2, 16, 2)},
      {"three", flacFile(3, 16, 1)},
      {"four", flacFile(4, 16, 1)},
      {"five", flacFile(5, 16, 1)},
      {"six", flacFile(6, 16, 1)},
      {"seven", flacFile(7, 16, 1, "--channel-map=none")},
      {"eight", flacFile(8, 16, 1)},
      {"eight_u8", flacFile(8, 8, 1)},
      {"rate_8000", rate8k},
      {"rate_192000", rate192k},
      {"block_192", flacFile(2, 16, 1, "-b 192")},
      {"block_32768", flacFile(2, 16, 2, "-b 32768 --lax")},
      {"block_65535", flacFile(2, 16, 3, "-b 65535 --lax")},
      {"level_8", flacFile(2, 16, 1, "-8")},
      {"unknown_total", pipe},
      {"id3v2_in_front", id3},
      {"result_line_in_front", result},
  };
}
AKTEST_NAMED_CASES(Files, FlacPlaybackTest, playCases());

TEST(FlacPlaybackTest, OggFlacIsRefused) {
  AKTEST_REQUIRE_TOOLS("flac", "ffmpeg");
  // The tool wraps the FLAC stream in Ogg pages, so this is a complete, playable file that is
  // refused for its container and not for damage.
  const std::string path = flactest::makeFlacFile(flacFile(2, 16, 1, "--ogg"));
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  GraphPlayback playback(path, kFlacSplitter);
  EXPECT_EQ(playback.connectSource(), VFW_E_INVALID_MEDIA_TYPE);
}

TEST(FlacPlaybackTest, TwelveBitsComeWidenedToSixteen) {
  AKTEST_REQUIRE_TOOLS("flac");
  const std::string path = flactest::makeFlac12(2, 30000);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(flactest::decodeReference(path, &reference)) << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(path, kFlacSplitter, {kFlacDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& s = played.streams[0];
  EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference));
  // The copy below reads a whole WAVEFORMATEXTENSIBLE, which is 40 bytes, so a shorter format
  // block has to stop the test here.
  ASSERT_GE(s.format.size(), 40u);
  WAVEFORMATEXTENSIBLE format;
  std::memcpy(&format, s.format.data(), sizeof(format));
  EXPECT_EQ(format.Format.wBitsPerSample, 16);
  // The container size is 16 bits while the valid size keeps the stream's 12, which tells a
  // renderer how much of each sample is real.
  EXPECT_EQ(format.Samples.wValidBitsPerSample, 12);
  // Two channels of 2 bytes each.
  EXPECT_EQ(format.Format.nBlockAlign, 4);
}

TEST(FlacPlaybackTest, WideStreamsConnectAndPlayNoAudio) {
  AKTEST_REQUIRE_TOOLS("flac", "ffmpeg");
  // Connecting and running to the end must succeed for both widths; what is expected to be missing
  // is the audio.
  for (int bits : {24, 32}) {
    const std::string path = flactest::makeFlacFile(flacFile(2, bits, 1));
    ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
    const aktest::Played played = aktest::playFile(path, kFlacSplitter, {kFlacDecoder});
    ASSERT_TRUE(played.ok) << bits << ": " << played.error;
    EXPECT_EQ(played.streams[0].pcm.frames(), 0) << bits;
  }
}

struct SeekCase {
  // Left null while the cases are listed and filled in by seekCases once the names exist.
  const char* name;
  const char* options;
  REFERENCE_TIME time;
};

class FlacSeekTest : public ::testing::TestWithParam<SeekCase> {
 protected:
  void SetUp() override { AKTEST_REQUIRE_TOOLS("flac", "ffmpeg"); }
};

// Seeks, plays to the end, works out from the first delivered sample's time which sample of the
// file it is, and expects the rest of the reference from there on.
TEST_P(FlacSeekTest, LandsOnTheFrameThatHoldsTheTime) {
  const SeekCase& c = GetParam();
  const std::string path = flactest::makeFlacFile(flacFile(2, 16, 8, c.options));
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(flactest::decodeReference(path, &reference));
  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = c.time;
  const aktest::Played played = aktest::playFile(path, kFlacSplitter, {kFlacDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& s = played.streams[0];
  ASSERT_FALSE(s.samples.empty());
  // Times are relative to the seek; the first frame starts at or before it.
  const REFERENCE_TIME first = s.samples[0].start;
  EXPECT_LE(first, 0);
  // The start may lie at most one block of 4096 samples before the requested time, which is 928798
  // units. The extra 1 lets exactly that distance pass; for blocks of 1152 the bound is merely
  // loose.
  EXPECT_GT(first, -4096 * kUnits / 44100 - 1);
  // Adding the seek time makes the start absolute again, and rounding up undoes the truncation of
  // the stamp: 9287981 x 44100 / 10000000 is 40959.996, which becomes sample 40960.
  const int64_t firstSample = sampleAt(c.time + first, 44100);
  EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference.slice(firstSample, reference.frames())));
}

std::vector<SeekCase> seekCases() {
  std::vector<SeekCase> cases;
  // The first two are the very start and one unit after it. 9287981 is the stamp of sample 40960,
  // where the eleventh block of 4096 begins, and 79990000 is 1 ms before the end of the 8 seconds.
  const REFERENCE_TIME times[] = {0, 1, 9287981, 30000000, 79000000, 79990000};
  for (const REFERENCE_TIME t : times) {
    cases.push_back({nullptr, "", t});
    cases.push_back({nullptr, "--no-seektable --no-padding", t});
    cases.push_back({nullptr, "-S 2s -b 1152", t});
  }
  // The cases hold bare pointers into these strings, so the strings have to outlive the function.
  static std::vector<std::string> names;
  names.clear();
  // The third character tells the options apart: it is n in --no-seektable and a space in -S 2s.
  // Empty options are tested first, so it is never read from an empty string.
  for (const SeekCase& c : cases)
    names.push_back(std::string(c.options[0] == '\0' ? "table" : c.options[2] == 'n' ? "interpolation" : "table_every_2s") +
                    "_at_" + std::to_string(c.time));
  // Pointers are taken only once the vector has stopped growing, because a reallocation moves the
  // strings and would leave earlier pointers dangling.
  for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
  return cases;
}
AKTEST_NAMED_CASES(Times, FlacSeekTest, seekCases());

TEST(FlacPlaybackTest, SeeksPastTheEndFail) {
  AKTEST_REQUIRE_TOOLS("flac", "ffmpeg");
  const std::string path = flactest::makeFlacFile(flacFile(2, 16, 2));
  GraphPlayback playback(path, kFlacSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutputs({kFlacDecoder}));
  // Three seconds lie beyond the 2-second file, yet the request itself succeeds; the failure shows
  // only in playback, which delivers no frames.
  ASSERT_TRUE(playback.seek(3 * kUnits));
  // The failed seek ends the stream at once.
  ASSERT_TRUE(playback.playToEnd());
  EXPECT_EQ(playback.stream(0).pcm.frames(), 0);
}

TEST(FlacPlaybackTest, PlaysWhileDownloading) {
  AKTEST_REQUIRE_TOOLS("flac", "ffmpeg");
  const std::string path = flactest::makeFlacFile(flacFile(2, 16, 4));
  aktest::Pcm reference;
  ASSERT_TRUE(flactest::decodeReference(path, &reference));
  aktest::PlayOptions options;
  // Only the source changes from ordinary playback, so the result is held against the same full
  // reference.
  options.source = aktest::akdecodeDownload(static_cast<LONGLONG>(aktest::readFile(path).size()));
  const aktest::Played played = aktest::playFile(path, kFlacSplitter, {kFlacDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, reference));
  // The options still hold the download source, so the second run seeks within a download, to 2.5
  // seconds of 4.
  options.seek = true;
  options.seekTime = 25000000;
  const aktest::Played seeked = aktest::playFile(path, kFlacSplitter, {kFlacDecoder}, options);
  ASSERT_TRUE(seeked.ok) << seeked.error;
  const aktest::PlayedStream& s = seeked.streams[0];
  ASSERT_FALSE(s.samples.empty());
  // The sample's time is relative to the seek, as in the seek tests, so the seek time is added
  // before it is turned into a sample number.
  const int64_t firstSample = sampleAt(options.seekTime + s.samples[0].start, 44100);
  EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference.slice(firstSample, reference.frames())));
}

TEST(FlacPlaybackTest, ADamagedFrameDoesNotEndPlayback) {
  AKTEST_REQUIRE_TOOLS("flac", "ffmpeg");
  const std::string path = flactest::makeFlacFile(flacFile(2, 16, 4));
  aktest::Pcm reference;
  ASSERT_TRUE(flactest::decodeReference(path, &reference));
  std::vector<flactest::ListedFrame> frames;
  ASSERT_TRUE(flactest::listFrames(path, &frames));
  // Frames 20 and 21 are used below, and many more must follow for the resumed audio to be worth
  // comparing. Four seconds at 44100 Hz in blocks of 4096 make 44 frames.
  ASSERT_GT(frames.size(), 30u);
  for (int damage = 0; damage < 3; ++damage) {
    // Read afresh in each round, so that one kind of damage does not carry over into the next.
    Bytes bytes = aktest::readFile(path);
    const flactest::ListedFrame& hit = frames[20];
    if (damage == 0) bytes[hit.position + hit.size / 2] ^= 0x24;  // in a residual
    // Frame number 20 fits one byte, so the header is two sync bytes, two bytes of codes and the
    // number, with the CRC-8 at offset 5.
    if (damage == 1) bytes[hit.position + 5] ^= 0x01;              // the header's CRC-8
    // Offset 8 is past the 6-byte header, so the header stays valid while 32 bytes of the body are
    // lost. 0xFF is also the first byte of a sync code, so the filled range is full of possible
    // false starts.
    if (damage == 2) std::fill(bytes.begin() + hit.position + 8, bytes.begin() + hit.position + 40, 0xFF);
    const aktest::Played played = aktest::playBytes(bytes, kFlacSplitter, {kFlacDecoder});
    ASSERT_TRUE(played.ok) << played.error;
    const aktest::PlayedStream& s = played.streams[0];
    // Before the damage and from the frame after it on, the file's audio.
    const int64_t before = hit.firstSample;
    const int64_t after = frames[21].firstSample;
    ASSERT_GE(s.pcm.frames(), before) << damage;
    EXPECT_TRUE(aktest::pcmMatches(s.pcm.slice(0, before), reference.slice(0, before))) << damage;
    // The damaged frame may be delivered with some content, which loses nothing, or dropped whole,
    // which shortens the output by its block size. A partial loss, or the loss of a neighbour too,
    // fails the check below.
    const int64_t lost = reference.frames() - s.pcm.frames();
    EXPECT_TRUE(lost == 0 || lost == hit.blockSize) << damage << ": " << lost << " frames lost";
    // Where frame 21 begins in the played audio. With blocks of 4096 it is sample 86016 of the
    // file, and 81920 of the output if frame 20 was dropped.
    const int64_t resume = after - lost;
    EXPECT_TRUE(aktest::pcmMatches(s.pcm.slice(resume, s.pcm.frames()),
                                   reference.slice(after, reference.frames())))
        << damage;
  }
}

}  // namespace
