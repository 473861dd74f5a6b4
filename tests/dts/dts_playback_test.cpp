// The DTS/AC-3 splitter and decoder in the host's graph, made as the class
// table makes them: PCM against ffmpeg's decode of the same file (the same
// libavcodec decoders: exact, frame count included), each channel's tone at
// its WAVE position, seeking to a frame whose audio is the file's from
// there, the output pin's answers, a downloading source, and akdecode.
#include <gtest/gtest.h>

#include <string>

#include "framework/class_ids.h"
#include "framework/splitter_interfaces.h"
#include "tests/dts/dts_test_support.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"
#include "tests/support/test_support.h"

namespace {

using dtstest::Change;
using dtstest::kDtsDecoder;
using dtstest::kDtsSplitter;

// One file to make and how its packets compare with ffprobe's. The braces of a fixture hold, in
// order, channels, sample rate, ffmpeg's encoding arguments, extension, the change made to the
// encoded bytes, and seconds of audio.
struct PlayCase {
  const char* name;
  dtstest::Fixture fixture;
  // True where the splitter delivers whole IEC 61937 bursts. findFrame then takes the frame out of
  // the burst before comparing it with ffprobe's packets.
  bool spdif;
};

// dts_16_bit_little_endian goes through ffmpeg's spdif muxer and still has spdif false. At 1536k a
// frame of 512 samples takes 2,048 bytes, just what 512 stereo 16-bit samples occupy, so the
// 8-byte burst header has no room and the muxer writes the byte-swapped frames bare.
const PlayCase kPlayCases[] = {
    {"ac3_mono_32k", {1, 32000, "-c:a ac3 -b:a 96k -f ac3", "ac3", Change::kNone, 2}, false},
    {"ac3_stereo_44k_alternating_sizes",
     {2, 44100, "-c:a ac3 -b:a 96k -f ac3", "ac3", Change::kNone, 2},
     false},
    {"ac3_5_1_48k", {6, 48000, "-c:a ac3 -b:a 448k -f ac3", "ac3", Change::kNone, 2}, false},
    {"eac3_stereo", {2, 48000, "-c:a eac3 -b:a 192k -f eac3", "eac3", Change::kNone, 2}, false},
    {"dts_5_1_48k",
     {6, 48000, "-c:a dca -strict -2 -b:a 1536k -f dts", "dts", Change::kNone, 2},
     false},
    {"dts_stereo_44k", {2, 44100, "-c:a dca -strict -2 -f dts", "dts", Change::kNone, 2}, false},
    {"dts_16_bit_little_endian",
     {6, 48000, "-c:a dca -strict -2 -b:a 1536k -f spdif", "dts", Change::kNone, 2},
     false},
    {"dts_14_bit_little_endian",
     {6, 48000, "-c:a dca -strict -2 -b:a 1536k -f dts", "dts", Change::kLe14, 2},
     false},
    {"spdif_ac3_5_1", {6, 48000, "-c:a ac3 -b:a 448k -f spdif", "spdif", Change::kNone, 2}, true},
    {"spdif_dts",
     {2, 48000, "-c:a dca -strict -2 -b:a 768k -f spdif", "spdif", Change::kNone, 2},
     true},
    {"ac3_cut_inside_a_frame", {2, 48000, "-c:a ac3 -f ac3", "ac3", Change::kCut, 2}, false},
    {"ac3_garbage_in_front", {2, 48000, "-c:a ac3 -f ac3", "ac3", Change::kGarbage, 2}, false},
};

class DtsPlaybackTest : public ::testing::TestWithParam<PlayCase> {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can rely on m_path naming
  // a file that exists.
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    m_path = dtstest::fixtureFile(GetParam().fixture);
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
  }
  std::string m_path;
};

TEST_P(DtsPlaybackTest, PlaysAsFfmpegDecodes) {
  const PlayCase& c = GetParam();
  const aktest::Played played = aktest::playFile(m_path, kDtsSplitter, {kDtsDecoder});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  const aktest::PlayedStream& stream = played.streams[0];
  EXPECT_EQ(stream.decoder, "DtsDecoder");
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithFfmpeg(m_path, &reference)) << aktest::lastToolOutput();
  // A cut file needs its own comparison, since the two decodes differ in length by design.
  if (c.fixture.change == Change::kCut) {
    // ffmpeg decodes what it has of the cut frame; the splitter hands out
    // whole frames only, so the audio ends one frame earlier.
    aktest::PcmMatch match;
    match.sameLength = false;
    EXPECT_TRUE(aktest::pcmMatches(stream.pcm, reference, match));
    // 1,536 samples are one AC-3 frame, six blocks of 256. Pinning the difference keeps the
    // relaxed length check from hiding a larger loss.
    EXPECT_EQ(reference.frames() - stream.pcm.frames(), 1536);
  } else {
    EXPECT_TRUE(aktest::pcmMatches(stream.pcm, reference));
  }

  // Each channel's own tone where WAVE order puts it.
  const int channels = c.fixture.channels;
  EXPECT_EQ(stream.pcm.channels, channels);
  // The cases have 1, 2 or 6 channels, so this branch means 5.1. The mask 0x3F is the six lowest
  // WAVE speaker bits: front left, right and centre, LFE, back left and right.
  if (channels >= 3) {
    EXPECT_EQ(stream.pcm.channelMask, 0x3Fu);
  }
  // Each channel carries a tone of its own, so two swapped channels show up here as the wrong
  // frequency and are named by index.
  for (int channel = 0; channel < channels; ++channel)
    EXPECT_EQ(aktest::dominantFrequency(stream.pcm, channel, aktest::toneFrequencies(channels)),
              aktest::toneFrequency(channels, channel))
        << "channel " << channel;
}

TEST_P(DtsPlaybackTest, SeeksToAFrameAndPlaysTheFileFromThere) {
  const PlayCase& c = GetParam();
  // Changed files return early and count as passed, not skipped.
  if (c.fixture.change != Change::kNone) return;
  // 1.2 s in 100 ns units, well inside the 2 s files. For AC-3 at 48 kHz, with frames of 32 ms,
  // that is 37.5 frames in, so the seek has to settle on a frame edge by itself.
  const REFERENCE_TIME t = 12000000;
  aktest::PlayOptions options;
  options.seek = true;
  options.seekTime = t;

  // The frame it lands on: the first packet, found among ffprobe's.
  const aktest::Played packets = aktest::playFile(m_path, kDtsSplitter, {}, options);
  ASSERT_TRUE(packets.ok) << packets.error;
  ASSERT_FALSE(packets.streams[0].samples.empty());
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(m_path, &probed));
  // The packet's own length in time tells findFrame how many frames fit before t.
  const host::ReceivedSample& sample = packets.streams[0].samples[0];
  const size_t k = dtstest::findFrame(probed, packets.streams[0].sampleBytes(0), c.spdif, t,
                                      sample.stop - sample.start);
  // findFrame returns probed.size() when no packet matches, so this also guards the index into
  // probed below.
  ASSERT_LT(k, probed.size());

  const aktest::Played played = aktest::playFile(m_path, kDtsSplitter, {kDtsDecoder}, options);
  ASSERT_TRUE(played.ok) << played.error;
  const aktest::PlayedStream& stream = played.streams[0];
  ASSERT_FALSE(stream.segments.empty());
  // The segment carries the requested time, while the sample times inside it count from zero. The
  // two checks together place the first sample at t in the file.
  EXPECT_EQ(stream.segments.back().start, t);
  ASSERT_FALSE(stream.samples.empty());
  EXPECT_EQ(stream.samples[0].start, 0);

  // A fresh decode of the file from that frame on.
  aktest::TempDir dir;
  // The reference is decoded from the cut-off tail, not sliced out of a full decode. Both codecs
  // carry filter history from one frame to the next, so a slice would differ at its start from a
  // decoder that begins at frame k.
  const aktest::Bytes bytes = aktest::readFile(m_path);
  const std::string tail = dir.path(std::string("tail.") + c.fixture.extension);
  ASSERT_TRUE(aktest::writeFile(
      tail, aktest::Bytes(bytes.begin() + static_cast<long>(probed[k].pos), bytes.end())));
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithFfmpeg(tail, &reference)) << aktest::lastToolOutput();
  EXPECT_TRUE(aktest::pcmMatches(stream.pcm, reference));
}

AKTEST_NAMED_CASES(Ffmpeg, DtsPlaybackTest, kPlayCases);

// 1,536,000 bit/s at 48 kHz gives 2,048 bytes for each 512 samples: 1536000 / 8 * 512 / 48000.
const dtstest::Fixture kDts1536 = {6,     48000,         "-c:a dca -strict -2 -b:a 1536k -f dts",
                                   "dts", Change::kNone, 2};

TEST(DtsSplitterTest, OutputPinAnswersTheMeanBitRate) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path = dtstest::fixtureFile(kDts1536);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  aktest::GraphPlayback playback(path, kDtsSplitter);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_DtsSplitter));
  ASSERT_EQ(playback.connectSource(), S_OK);
  // 2 s of 2,048-byte frames of 512 samples.
  EXPECT_NEAR(playback.duration(), 20000000, 110000);

  // The pin comes with a reference that the test gives back at the end, as it does for the
  // interface queried from it.
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  PIN_INFO info;
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"DtsSplitterOutputPin");
  // QueryPinInfo adds a reference to the filter it reports, and the caller has to release it.
  if (info.pFilter) info.pFilter->Release();
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  EXPECT_EQ(audio->GetBitrate(nullptr), E_POINTER);
  LONG bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  // The rate follows from the frames: 2,048 * 8 bits * 48,000 / 512 samples.
  EXPECT_EQ(bitrate, 1536000);
  audio->Release();
  out->Release();
}

TEST(DtsSplitterTest, ADownloadingSourceDoesNotConnect) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  const std::string path = dtstest::fixtureFile(kDts1536);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(path).size());
  // The same file connects in the test above, so the refusal comes from the download setup and not
  // from the data.
  aktest::GraphPlayback playback(path, kDtsSplitter, aktest::akdecodeDownload(length));
  EXPECT_EQ(playback.connectSource(), VFW_E_INVALID_MEDIA_TYPE);
}

#ifdef AK_AKDECODE_PATH
// akdecode finds the splitter and the decoder in the class table.
TEST(DtsAkdecodeTest, PlaysAc3DtsAndIec61937Files) {
  AKTEST_REQUIRE_TOOLS("ffmpeg");
  aktest::TempDir dir;
  for (const PlayCase& c : kPlayCases) {
    // Changed files are left out, so a plain comparison of equal lengths serves for the rest.
    if (c.fixture.change != Change::kNone) continue;
    const std::string path = dtstest::fixtureFile(c.fixture);
    ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
    // Each round writes over the same out.wav, so it has to be read back before the next case
    // runs.
    const std::string wav = dir.path("out.wav");
    ASSERT_TRUE(aktest::run("'" AK_AKDECODE_PATH "' --quiet '" + path + "' '" + wav + "'"))
        << c.name;
    aktest::Pcm played, reference;
    ASSERT_TRUE(aktest::readPcm(wav, &played)) << c.name;
    ASSERT_TRUE(aktest::decodeWithFfmpeg(path, &reference));
    EXPECT_TRUE(aktest::pcmMatches(played, reference)) << c.name;
  }
  const std::string dts = dtstest::fixtureFile(kDts1536);
  EXPECT_TRUE(aktest::run("'" AK_AKDECODE_PATH "' --quiet --seek 1 '" + dts + "' '" +
                          dir.path("seek.wav") + "'"));
  // The command is expected to fail, so its error output is thrown away to keep the test log
  // readable.
  EXPECT_FALSE(aktest::run("'" AK_AKDECODE_PATH "' --quiet --download '" + dts + "' '" +
                           dir.path("download.wav") + "' 2>/dev/null"));
}
#endif

}  // namespace
