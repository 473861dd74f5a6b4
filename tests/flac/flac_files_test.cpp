// The FLAC container over files the flac tool makes: every frame as a
// packet with its bytes and times, as libFLAC's own parser lists them (and
// ffprobe, for the files it reads), across widths, channel counts, rates,
// block sizes and metadata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitters/flac/flac_container.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/named_cases.h"

namespace {

using flactest::Bytes;

// One row of the test table. Each row has its container packets compared with libFLAC's frame
// list; probe decides whether the same packets are then compared with ffprobe's as well.
struct FileCase {
  const char* name;
  flactest::FlacFile file;
  bool probe;  // ffprobe reads it too
};

std::vector<FileCase> fileCases() {
  using flactest::FlacFile;
  auto make = [](int channels, int rate, int bits, const char* options) {
    FlacFile f;
    f.signal.channels = channels;
    f.signal.sampleRate = rate;
    f.signal.bits = bits;
    // At 44100 Hz this is 66150 samples, so a block size of 65535 still gives two frames, the last
    // one with 615 samples.
    f.signal.seconds = 1.5;
    f.options = options;
    return f;
  };
  // The five start as the same 16-bit stereo file and differ only in extra, so a failure in one of
  // their rows points at what surrounds the frames and not at the audio.
  FlacFile id3 = make(2, 44100, 16, ""), result = id3, art = id3, comments = id3, pipe = id3;
  id3.extra = FlacFile::kId3v2InFront;
  result.extra = FlacFile::kResultLine;
  art.extra = FlacFile::kPicture;
  comments.extra = FlacFile::kBigComment;
  pipe.extra = FlacFile::kFromPipe;
  // Options matter to some rows: at 48 kHz or below the streamable subset ends at blocks of 4608
  // samples, so the tool needs --lax to write 16384, 32768 or 65535.
  return {
      {"s16_stereo", make(2, 44100, 16, ""), true},
      {"u8_stereo", make(2, 44100, 8, ""), true},
      {"s24_stereo", make(2, 48000, 24, ""), true},
      {"s32_stereo", make(2, 48000, 32, ""), false},
      {"mono", make(1, 44100, 16, ""), true},
      {"three", make(3, 44100, 16, ""), true},
      {"four", make(4, 44100, 16, ""), true},
      {"five", make(5, 44100, 16, ""), true},
      {"six", make(6, 48000, 16, ""), true},
      {"seven", make(7, 48000, 16, "--channel-map=none"), true},
      {"eight", make(8, 48000, 8, ""), true},
      {"rate_8000", make(2, 8000, 16, ""), true},
      {"rate_22000", make(2, 22000, 16, "--lax"), true},
      {"rate_192000", make(2, 192000, 16, ""), true},
      {"block_192", make(2, 44100, 16, "-b 192"), true},
      {"block_1152", make(2, 44100, 16, "-b 1152"), true},
      {"block_4608", make(2, 44100, 16, "-b 4608"), true},
      {"block_16384", make(2, 44100, 16, "-b 16384 --lax"), true},
      {"block_32768", make(2, 44100, 16, "-b 32768 --lax"), true},
      {"block_65535", make(1, 44100, 16, "-b 65535 --lax"), true},
      {"level_8_mid_side", make(2, 44100, 16, "-8"), true},
      {"no_seek_table", make(2, 44100, 16, "--no-seektable --no-padding"), true},
      {"seek_point_every_100ms", make(2, 44100, 16, "-S 0.1s"), true},
      {"id3v2_in_front", id3, false},
      {"result_line_in_front", result, false},
      {"picture", art, true},
      {"big_comment", comments, true},
      {"unknown_total", pipe, true},
  };
}

class FlacFileTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // The fixture serves the whole table, so rows with probe false ask for ffprobe too.
  void SetUp() override { AKTEST_REQUIRE_TOOLS("flac", "metaflac", "ffmpeg", "ffprobe"); }
};

TEST_P(FlacFileTest, PacketsAreTheFramesLibFlacLists) {
  const FileCase& c = GetParam();
  const std::string path = flactest::makeFlacFile(c.file);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  std::vector<flactest::ListedFrame> frames;
  ASSERT_TRUE(flactest::listFrames(path, &frames));
  ASSERT_FALSE(frames.empty());
  // The listed positions are offsets from the start of the file, so the expected packet bytes are
  // cut straight from it, whatever stands before the first frame.
  const Bytes file = aktest::readFile(path);

  aktest::ContainerUnderTest<CFlacContainer> container(path);
  ASSERT_TRUE(container->open());
  const TrackList tracks = aktest::tracksOf(*container);
  ASSERT_EQ(tracks.size(), 1u);
  // The cast is unchecked; it relies on the single track asserted above being an audio track.
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_channels, c.file.signal.channels);
  EXPECT_EQ(track->m_sampleRate, c.file.signal.sampleRate);
  EXPECT_EQ(track->m_bitsPerSample, c.file.signal.bits);
  container->prepareSeeking();
  container->m_prereadTarget = 0;
  // Reading has to begin at the first frame, since packet i is compared with listed frame i.
  ASSERT_TRUE(container->seek(0));
  const MediaPacketList packets = aktest::readAllPackets(*container);
  // This has to stop the test when it fails: the loop below indexes frames by packet and would run
  // past the end if there were more packets than frames.
  ASSERT_EQ(packets.size(), frames.size());
  size_t i = 0;
  for (const MediaPacketPtr& p : packets) {
    const flactest::ListedFrame& f = frames[i++];
    // Times count 100 ns units and the division drops the fraction: sample 4096 at 44100 Hz starts
    // at 928798.
    const REFERENCE_TIME start = f.firstSample * 10000000 / f.sampleRate;
    EXPECT_EQ(p->m_start, start) << "frame " << i - 1;
    // The duration is truncated apart from the start, so a stop can fall one unit short of the
    // next start. With blocks of 4096 at 44100 Hz, the sixth frame stops at 4643990 + 928798 =
    // 5572788 while the seventh starts at 5572789.
    EXPECT_EQ(p->m_stop, start + static_cast<int64_t>(f.blockSize) * 10000000 / f.sampleRate)
        << "frame " << i - 1;
    ASSERT_EQ(p->m_data.size(), f.size) << "frame " << i - 1;
    EXPECT_TRUE(aktest::packetBytes(*p) ==
                Bytes(file.begin() + f.position, file.begin() + f.position + f.size))
        << "frame " << i - 1;
  }
  const int64_t total = frames.back().firstSample + frames.back().blockSize;
  // The file made through a pipe is the row with an unknown total, so there is no total or
  // duration to hold against the end of the last frame.
  if (c.file.extra != flactest::FlacFile::kFromPipe) {
    EXPECT_EQ(container->totalSamples(), total);
    EXPECT_EQ(container->m_duration, total * 10000000 / c.file.signal.sampleRate);
  }

  if (!c.probe) return;
  std::vector<aktest::ProbedPacket> all, probed;
  ASSERT_TRUE(aktest::probePackets(path, &all));
  // A picture is a video stream to ffprobe.
  for (const aktest::ProbedPacket& q : all)
    if (q.codecType == "audio") probed.push_back(q);
  // Equal counts are needed before the loop, which indexes probed by packet.
  ASSERT_EQ(probed.size(), packets.size());
  i = 0;
  for (const MediaPacketPtr& p : packets) {
    const aktest::ProbedPacket& q = probed[i++];
    // Only sizes and bytes are compared with ffprobe; the times were settled against libFLAC's
    // list above.
    EXPECT_EQ(q.size, p->m_data.size()) << "packet " << i - 1;
    EXPECT_TRUE(q.data == aktest::packetBytes(*p)) << "packet " << i - 1;
  }
}

AKTEST_NAMED_CASES(Files, FlacFileTest, fileCases());

}  // namespace
