// The ADTS container over the host's source: synthetic streams as byte
// arrays, and real files made by ffmpeg compared with ffprobe's packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitters/aac/aac_container.h"
#include "tests/aac/aac_test_support.h"
#include "tests/aac/adts_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/ffprobe.h"
#include "tests/support/named_cases.h"

namespace {

using aactest::AdtsFrameSpec;
using aactest::adtsFrame;
using aactest::adtsFrames;
using aktest::Bytes;
using aktest::append;
using aktest::packetBytes;
using aktest::readAllPackets;
using aktest::tracksOf;
using Container = aktest::ContainerUnderTest<CAACContainer>;

// One stream for the second-header test. gap is the number of zero bytes put between the first
// frame and the next one; opens is the result expected from open.
struct GapCase {
  const char* name;
  int gap;
  bool opens;
};

class AacContainerSecondHeaderTest : public ::testing::TestWithParam<GapCase> {};

// The filler is 0x00, which cannot be taken for the 0xFF that starts a sync word, so the distance
// alone decides the result. Whole frames follow the gap in all cases: with a gap of 3 open fails
// although there is plenty of valid data further on.
TEST_P(AacContainerSecondHeaderTest, MustFollowWithinTwoBytes) {
  const GapCase& c = GetParam();
  Bytes file = adtsFrame();
  file.insert(file.end(), static_cast<size_t>(c.gap), 0x00);
  append(&file, adtsFrames(3));
  Container container(file);
  EXPECT_EQ(container->open(), c.opens);
}

const GapCase kGapCases[] = {
    {"adjacent", 0, true}, {"one_byte", 1, true}, {"two_bytes", 2, true}, {"three_bytes", 3, false}};
AKTEST_NAMED_CASES(Gaps, AacContainerSecondHeaderTest, kGapCases);

struct ShortCase {
  const char* name;
  Bytes bytes;
};

// Streams too short to confirm the first header by a second one. The test accepts either way of
// refusing them, but a track must not come out.
class AacContainerShortStreamTest : public ::testing::TestWithParam<ShortCase> {};

TEST_P(AacContainerShortStreamTest, GivesNoTrack) {
  Container container(GetParam().bytes);
  TrackList tracks;
  // Either open fails, or it finds no ADTS header at byte 0 and offers no track.
  if (container->open()) {
    EXPECT_FALSE(container->getTracks(tracks));
  }
}

std::vector<ShortCase> shortCases() {
  // The tail starts with the sync bytes 0xFF 0xF1 and is one byte longer than a 7-byte header, so
  // a check that looked no further than the sync word would accept it as a second frame.
  Bytes frameAndEight = adtsFrame();
  // Fewer than nine bytes behind the first frame.
  append(&frameAndEight, {0xFF, 0xF1, 0x50, 0x80, 0x0E, 0x7F, 0xFC, 0x01});
  return {
      {"empty", {}},
      {"three_bytes", {0xFF, 0xF1, 0x50}},
      {"one_frame", adtsFrame()},
      {"one_frame_and_eight_bytes", frameAndEight},
  };
}
AKTEST_NAMED_CASES(Streams, AacContainerShortStreamTest, shortCases());

// Unlike a missing second header, which makes open fail, a missing header at byte 0 leaves open
// successful and shows up in getTracks. The five valid frames behind the garbage do not change
// that: open does not search forward for a first frame.
TEST(AacContainerTest, GarbageInFrontGivesNoTrack) {
  Bytes file = {0x49, 0x44, 0x33, 0x04, 0x00};
  append(&file, adtsFrames(5));
  Container container(file);
  EXPECT_TRUE(container->open());
  TrackList tracks;
  EXPECT_FALSE(container->getTracks(tracks));
  EXPECT_TRUE(tracks.empty());
}

// One header and the track expected from it. config holds the two AudioSpecificConfig bytes, which
// keep the header's channel configuration even where channels reports another count.
struct TrackCase {
  const char* name;
  AdtsFrameSpec spec;
  int channels;
  int sampleRate;
  Bytes config;
};

class AacContainerTrackTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(AacContainerTrackTest, ComesFromTheFirstHeader) {
  const TrackCase& c = GetParam();
  Container container(adtsFrames(4, c.spec));
  ASSERT_TRUE(container->open());
  TrackList tracks;
  ASSERT_TRUE(container->getTracks(tracks));
  ASSERT_EQ(tracks.size(), 1u);
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_id, 1);
  EXPECT_EQ(track->m_channels, c.channels);
  EXPECT_EQ(track->m_sampleRate, c.sampleRate);
  EXPECT_EQ(track->m_formatTag, 0xFF);
  EXPECT_EQ(track->m_bitsPerSample, 16);
  // The default frame is a 7-byte header and a 100-byte payload, 107 bytes in all. The byte rate
  // scales that by the frames per second in integer arithmetic: 44100 * 107 / 1024 gives 4608.
  EXPECT_EQ(track->m_blockAlign, 107);
  EXPECT_EQ(track->m_avgBytesPerSec, c.sampleRate * 107 / 1024);
  const BYTE* config = reinterpret_cast<const BYTE*>(track->m_codecPrivate.data());
  EXPECT_EQ(Bytes(config, config + track->m_codecPrivate.size()), c.config);
  // One media type: raw AAC with the AudioSpecificConfig behind the
  // WAVEFORMATEX, counted in cbSize.
  ASSERT_EQ(track->m_mediaTypes.size(), 1u);
  const CMediaType& type = *track->m_mediaTypes[0];
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RAW_AAC1));
  // This must be an ASSERT: the checks below read bytes 16 to 19 of the format block, which have
  // to exist first.
  ASSERT_EQ(type.FormatLength(), 18u + c.config.size());
  // cbSize is the last field of the 18-byte WAVEFORMATEX, at offset 16. Its low byte is enough
  // here because the config is two bytes long.
  EXPECT_EQ(type.Format()[16], c.config.size());
  EXPECT_EQ(Bytes(type.Format() + 18, type.Format() + 20), c.config);
}

// Sets the header fields that the tables vary and leaves the others at their defaults. Frequency
// index 3 is 48000 Hz and 4 is 44100 Hz; the ADTS profile is one less than the audio object type,
// so the default 1 is AAC LC.
AdtsFrameSpec spec(int frequencyIndex, int channels, int profile = 1) {
  AdtsFrameSpec s;
  s.frequencyIndex = frequencyIndex;
  s.channels = channels;
  s.profile = profile;
  return s;
}

// The config packs 5 bits of object type, 4 of frequency index and 4 of channel configuration,
// then 3 zero bits. For stereo_44100 that is 00010 0100 0010 000, or 0x12 0x10. Configuration 7
// stays 0111 in the config, giving 0x12 0x38, while the track reports 2 channels.
const TrackCase kTrackCases[] = {
    {"stereo_44100", spec(4, 2), 2, 44100, {0x12, 0x10}},
    {"stereo_48000", spec(3, 2), 2, 48000, {0x11, 0x90}},
    {"config_7_counts_as_2", spec(4, 7), 2, 44100, {0x12, 0x38}},
    {"config_0", spec(4, 0), 0, 44100, {0x12, 0x00}},
    {"main_mono", spec(4, 1, 0), 1, 44100, {0x0A, 0x08}},
};
AKTEST_NAMED_CASES(Headers, AacContainerTrackTest, kTrackCases);

struct PacketCase {
  const char* name;
  AdtsFrameSpec spec;
  // In 100 ns units, rounded down: 10240000000 / 44100 gives 232199 and 10240000000 / 48000 gives
  // 213333.
  int64_t frameDuration;
};

class AacContainerPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(AacContainerPacketTest, PayloadsWithTimes) {
  const PacketCase& c = GetParam();
  const int count = 6;
  Container container(adtsFrames(count, c.spec));
  ASSERT_TRUE(container->open());
  ASSERT_TRUE(container->seek(0));
  const MediaPacketList packets = readAllPackets(*container);
  ASSERT_EQ(packets.size(), static_cast<size_t>(count));
  int i = 0;
  for (const MediaPacketPtr& packet : packets) {
    // Rebuilds the frame from the same spec and number, so that a packet delivered twice, lost or
    // out of order differs in its payload and not just in its time.
    Bytes expected = adtsFrame(c.spec, static_cast<BYTE>(i));
    // A header with a CRC is two bytes longer, and those two bytes must not reach the payload.
    expected.erase(expected.begin(), expected.begin() + (c.spec.crc ? 9 : 7));
    EXPECT_EQ(packetBytes(*packet), expected) << "packet " << i;
    EXPECT_EQ(packet->m_streamId, 1);
    // Times are multiples of the rounded-down duration, so each stop equals the next start and the
    // packets leave no gaps.
    EXPECT_EQ(packet->m_start, i * c.frameDuration);
    EXPECT_EQ(packet->m_stop, (i + 1) * c.frameDuration);
    EXPECT_TRUE(packet->m_syncPoint);
    EXPECT_FALSE(packet->m_discontinuity);
    ++i;
  }
}

AdtsFrameSpec crcSpec() {
  AdtsFrameSpec s;
  s.crc = true;
  return s;
}

const PacketCase kPacketCases[] = {
    {"plain", AdtsFrameSpec(), 232199}, {"crc", crcSpec(), 232199}, {"48k", spec(3, 2), 213333}};
AKTEST_NAMED_CASES(Frames, AacContainerPacketTest, kPacketCases);

// The second argument of adtsFrame becomes the first payload byte, which names the frame in the
// result. Frame 50 differs in its channel count and frame 60 in its ID bit; both are dropped, and
// frame 70 shows that reading goes on behind them.
TEST(AacContainerTest, PassesOverHeadersThatDoNotMatchTheFirst) {
  AdtsFrameSpec mpeg2;
  mpeg2.id = 1;
  Bytes file = adtsFrames(3);
  append(&file, adtsFrame(spec(4, 1), 50));
  append(&file, adtsFrame(mpeg2, 60));
  append(&file, adtsFrame(AdtsFrameSpec(), 70));
  // Garbage between frames is skipped too.
  file.insert(file.end(), 40, 0x11);
  // Forty bytes of garbage are passed over here, although open tolerates no more than two between
  // the first frame and the second. The narrow limit applies to confirming the stream, not to
  // reading it.
  append(&file, adtsFrame(AdtsFrameSpec(), 80));
  Container container(file);
  ASSERT_TRUE(container->open());
  container->seek(0);
  std::vector<int> firstBytes;
  for (const MediaPacketPtr& p : readAllPackets(*container))
    firstBytes.push_back(packetBytes(*p)[0]);
  EXPECT_EQ(firstBytes, (std::vector<int>{0, 1, 2, 70, 80}));
}

TEST(AacContainerTest, TruncatedLastFrameEndsTheStream) {
  Bytes file = adtsFrames(5);
  const Bytes last = adtsFrame(AdtsFrameSpec(), 9);
  // The last frame keeps its header, which announces 107 bytes, but just 60 of them are in the
  // file. It must be dropped whole, not delivered short.
  file.insert(file.end(), last.begin(), last.begin() + 60);
  Container container(file);
  ASSERT_TRUE(container->open());
  container->seek(0);
  EXPECT_EQ(readAllPackets(*container).size(), 5u);
  MediaPacketList more;
  EXPECT_FALSE(container->readPackets(more));
}

TEST(AacContainerTest, DurationFromTheAverageByteRate) {
  Bytes file;
  std::vector<int64_t> byteRates;
  const int sizes[] = {100, 300, 200, 500, 150, 250};
  for (int payload : sizes) {
    AdtsFrameSpec s;
    s.payload = payload;
    append(&file, adtsFrame(s));
    // Each frame's rate is rounded down before the sum, and the average is rounded down again. The
    // expected duration has to repeat both steps to match exactly.
    byteRates.push_back(44100LL * (payload + 7) / 1024);
  }
  const int64_t length = static_cast<int64_t>(file.size());
  Container container(file);
  ASSERT_TRUE(container->open());
  int64_t total = 0;
  for (int64_t rate : byteRates) total += rate;
  // The six rates sum to 66406, the average is 11067, and 1542 bytes then last 1393331 units. That
  // is close to, but not the same as, six frames of 232199, which make 1393194.
  EXPECT_EQ(container->m_duration, length * 10000000 / (total / 6));
  // Reading counts no frame twice.
  container->seek(0);
  EXPECT_EQ(readAllPackets(*container).size(), 6u);
  EXPECT_EQ(container->m_duration, length * 10000000 / (total / 6));
  // The track's byte rate and block align are the first frame's.
  const TrackList tracks = tracksOf(*container);
  ASSERT_FALSE(tracks.empty());
  const CAudioTrack* track = static_cast<CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_avgBytesPerSec, byteRates[0]);
  EXPECT_EQ(track->m_blockAlign, 107);
  EXPECT_TRUE(container->m_stopAtStopPosition);
}

// A source whose last missing bytes have not arrived yet. missing must not exceed size.
aktest::SourceSetup downloading(size_t size, size_t missing) {
  aktest::SourceSetup setup;
  setup.downloadInitial = static_cast<LONGLONG>(size - missing);
  return setup;
}

TEST(AacContainerTest, DownloadingSourceIsNotScannedWhole) {
  const Bytes all = adtsFrames(40);
  // One byte held back is enough to make the source count as a growing download.
  Container container(all, downloading(all.size(), 1));
  ASSERT_TRUE(container->open());
  // The splitter must not end a growing stream at its stop position.
  EXPECT_FALSE(container->m_stopAtStopPosition);
  EXPECT_GT(container->m_duration, 0);
  container.filter()->advanceDownload(1);
}

struct SeekCase {
  const char* name;
  REFERENCE_TIME time;
  REFERENCE_TIME firstStart;
};

// The first packet carries the requested time, not the start of its frame. Time 4000000 lies in
// frame 17, which begins at 3947383, yet the packet starts at 4000000. Times before the start are
// raised to 0.
class AacContainerSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(AacContainerSeekTest, PacketsStartAtTheSeekTime) {
  const SeekCase& c = GetParam();
  Container container(adtsFrames(50));
  ASSERT_TRUE(container->open());
  container->m_prereadTarget = 0;
  ASSERT_TRUE(container->seek(c.time));
  MediaPacketList packets;
  ASSERT_TRUE(container->readPackets(packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.front()->m_start, c.firstStart);
}

const SeekCase kSeekCases[] = {
    {"start", 0, 0},
    {"before_the_start", -5000000, 0},
    {"inside", 4000000, 4000000},
    {"one_unit_past_a_second", 10000001, 10000001},
};
AKTEST_NAMED_CASES(Times, AacContainerSeekTest, kSeekCases);

TEST(AacContainerTest, SeekInsideAFramePlaysFromItsStart) {
  Container container(adtsFrames(50));
  ASSERT_TRUE(container->open());
  container->m_prereadTarget = 0;
  // With every frame counted, a time inside frame 4 plays from its start.
  ASSERT_TRUE(container->seek(4 * 232199 + 116100));
  MediaPacketList packets;
  ASSERT_TRUE(container->readPackets(packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packetBytes(*packets.front())[0], 4);
}

TEST(AacContainerTest, SeekIntoADownloadGoesByTheByteShare) {
  // Frames of two sizes: the byte share of a time is not its frame's start.
  Bytes file;
  for (int i = 0; i < 40; ++i) {
    AdtsFrameSpec s;
    // Twenty frames of 107 bytes and twenty of 307 make 8280 bytes. All frames last equally long,
    // so half the time is the end of frame 19 while half the bytes lies well beyond it.
    s.payload = i < 20 ? 100 : 300;
    append(&file, adtsFrame(s, static_cast<BYTE>(i)));
  }
  Container container(file, downloading(file.size(), 1));
  ASSERT_TRUE(container->open());
  // The last byte arrives after open, so the seek and the reads have the whole file while the
  // duration is still the one worked out during the download.
  container.filter()->advanceDownload(1);
  container->m_prereadTarget = 0;
  const int64_t duration = container->m_duration;
  ASSERT_GT(duration, 0);
  // Halfway in time is byte 6,000 of 10,280: inside frame 27's payload, so
  // the next frame found is 28; packets are timed from the seek time.
  ASSERT_TRUE(container->seek(duration / 2));
  MediaPacketList packets;
  ASSERT_TRUE(container->readPackets(packets));
  ASSERT_FALSE(packets.empty());
  const double byteShare = static_cast<double>(file.size()) / 2;
  // Half of 8280 is byte 4140. Behind the 2140 bytes of small frames that leaves 2000, or 6.5
  // large frames, so the byte lies in frame 26 and the next header belongs to frame 27. The added
  // 1 is that step to the next header.
  const int expected = 20 + static_cast<int>((byteShare - 20 * 107) / 307) + 1;
  EXPECT_EQ(packetBytes(*packets.front())[0], expected);
  EXPECT_EQ(packets.front()->m_start, duration / 2);
}

TEST(AacContainerTest, SeekWithoutDurationPlaysFromTheStart) {
  // No header at byte 0: open finds no frame and leaves the duration 0.
  Bytes file = {0x00};
  append(&file, adtsFrames(5));
  Container container(file);
  ASSERT_TRUE(container->open());
  EXPECT_EQ(container->m_duration, 0);
  container->m_prereadTarget = -1;
  // No byte position for a time, and no division by the zero duration:
  // the stream is positioned at its start.
  EXPECT_TRUE(container->seek(30000000));
  // Starts at a value other than the expected 0, so the check cannot pass unless GetPosition
  // stored a position.
  LONGLONG position = -1;
  ASSERT_EQ(container.filter()->pin()->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
}

// Real files from ffmpeg: the packets are ffprobe's frames without their
// headers.
struct RealCase {
  const char* name;
  aactest::AdtsSource source;
  int channels;
  int sampleRate;
  // crc rewrites the fixture with 9-byte headers and truncate cuts it to two thirds. If both were
  // set, the cut would be made in the rewritten file.
  bool crc;
  bool truncate;
};

class AacContainerRealFileTest : public ::testing::TestWithParam<RealCase> {};

// file and path change together: ffprobe and the container read the file at path, and the bytes in
// memory are used to look up frame lengths at the offsets ffprobe reports.
TEST_P(AacContainerRealFileTest, PacketsEqualFfprobeFrames) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const RealCase& c = GetParam();
  aktest::TempDir dir;
  std::string path = aactest::adtsFixture(c.source);
  ASSERT_FALSE(path.empty()) << aktest::lastToolOutput();
  Bytes file = aktest::readFile(path);
  if (c.crc) {
    file = aactest::withCrcHeaders(file);
    path = dir.path("crc.aac");
    ASSERT_TRUE(aktest::writeFile(path, file));
  }
  if (c.truncate) {
    file.resize(file.size() * 2 / 3);
    path = dir.path("cut.aac");
    ASSERT_TRUE(aktest::writeFile(path, file));
  }
  std::vector<aktest::ProbedPacket> probed;
  ASSERT_TRUE(aktest::probePackets(path, &probed)) << aktest::lastToolOutput();
  // Only whole frames are delivered; ffprobe lists a cut last frame with
  // the bytes that are left.
  while (!probed.empty()) {
    const aktest::ProbedPacket& last = probed.back();
    // A frame is whole when the length in its header equals the bytes ffprobe found. The cut may
    // also fall exactly between two frames, and then nothing is removed.
    if (aactest::adtsFrameLength(file, static_cast<size_t>(last.pos)) == last.size) break;
    probed.pop_back();
  }

  Container container(path);
  ASSERT_TRUE(container->open());
  const TrackList tracks = tracksOf(*container);
  ASSERT_FALSE(tracks.empty());
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_channels, c.channels);
  EXPECT_EQ(track->m_sampleRate, c.sampleRate);

  container->seek(0);
  const MediaPacketList packets = readAllPackets(*container);
  // Must stop the test on a mismatch, since the loop below indexes probed by packet number.
  ASSERT_EQ(packets.size(), probed.size());
  const size_t header = c.crc ? 9 : 7;
  const int64_t frameDuration = 10240000000LL / c.sampleRate;
  size_t i = 0;
  for (const MediaPacketPtr& packet : packets) {
    const aktest::ProbedPacket& p = probed[i];
    // ffprobe's bytes are the frame's, header included.
    ASSERT_EQ(p.data.size(), static_cast<size_t>(p.size)) << "frame " << i;
    const Bytes expected(p.data.begin() + static_cast<std::ptrdiff_t>(header), p.data.end());
    ASSERT_EQ(packetBytes(*packet), expected) << "frame " << i;
    EXPECT_EQ(packet->m_start, static_cast<int64_t>(i) * frameDuration);
    ++i;
  }
  // The whole-file scan counts every frame; the estimate lies within a frame
  // per second of what the frames last.
  if (!c.truncate) {
    const double seconds = static_cast<double>(probed.size()) * 1024 / c.sampleRate;
    // At 44100 Hz a second holds about 43 frames, so 5 percent allows roughly two frames for each
    // second. A truncated file is left out: its length can include part of a frame that is no
    // longer in probed.
    EXPECT_NEAR(static_cast<double>(container->m_duration) / 1e7, seconds, 0.05 * seconds);
  }
}

const RealCase kRealCases[] = {
    {"mono_44100", aactest::monoSource(44100, 2), 1, 44100, false, false},
    {"stereo_44100", aactest::stereoSource(44100, 2), 2, 44100, false, false},
    {"stereo_48000", aactest::stereoSource(48000, 2), 2, 48000, false, false},
    {"surround_51", aactest::surround51Source(48000, 1), 6, 48000, false, false},
    {"stereo_crc", aactest::stereoSource(44100, 2), 2, 44100, true, false},
    {"stereo_truncated", aactest::stereoSource(44100, 2), 2, 44100, false, true},
};
AKTEST_NAMED_CASES(Files, AacContainerRealFileTest, kRealCases);

}  // namespace
