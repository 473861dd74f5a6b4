// The MP4/QuickTime container over the host's source: files made by ffmpeg
// compared with ffprobe's packets (data, count, times) and the media types
// of each kind of track; hand-made files for the times, the duration,
// seeking and the tracks that are dropped; the byte stream's reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "platform/dshow/mmreg.h"
#include "tests/isobmff/mp4_builder.h"
#include "tests/quicktime/quicktime_test_support.h"
#include "tests/support/named_cases.h"

namespace {

using aktest::Bytes;
using aktest::ProbedPacket;
using qttest::Container;

// Drives the container through open, the track list, packet reads and seeks, and checks its media
// types, times and bytes. The reference is either ffprobe's view of a file ffmpeg made, or a file
// built here box by box so that its tables are known exactly. Tests that read or seek ask for the
// tracks first, and then use one-based stream ids for packets and zero-based sample indexes for
// positions. The last part tests the byte stream and its bit reader directly, and then how frame
// headers and sample entries turn into formats.
const int kMp4a = 0x6134706D;
// These codes keep the first character in the lowest byte: 0x736F7774 is stored as 74 77 6F 73,
// which reads 'twos'. The low half, 0x7774, is what fits into a 16-bit format tag.
const int kTwos = 0x736F7774;
const int kSowt = 0x74776F73;
const int kAlac = 0x63616C61;
const int kIma4 = 0x34616D69;

aktest::Signal signal(int channels, int rate, double seconds = 3) {
  return qttest::tones(channels, rate, seconds);
}

// What the container must make of a file ffmpeg makes.
struct TrackExpectation {
  // One track can offer several types, and this order is that of m_mediaTypes: AAC gives 0xFF
  // first and then the 'mp4a' code.
  std::vector<int> formats;
  int sampleRate;
  int channels;
};
struct FixtureCase {
  const char* name;
  aktest::Signal signal;
  std::string arguments;
  const char* extension;
  std::vector<TrackExpectation> tracks;
};

// Adds a mono 22.05 kHz WAV as ffmpeg's input 1. The case's own signal is input 0, which is why
// the two-track case maps 0:a and 1:a.
std::string secondInput() {
  return "-i '" + aktest::signalWav(signal(1, 22050, 2)) + "'";
}

// Expected tracks are the audio tracks alone, in file order. In video_track_first the picture is
// mapped ahead of the sound, and the list still holds one entry. Tests further down fetch some of
// these files by name, so a renamed case must be renamed there too.
std::vector<FixtureCase> fixtureCases() {
  const std::string video = "-f lavfi -i testsrc=size=64x48:rate=10:duration=3";
  return {
      {"aac_stereo_44k", signal(2, 44100), "-c:a aac -b:a 128k", "m4a", {{{0xFF, kMp4a}, 44100, 2}}},
      {"aac_mono_8k", signal(1, 8000), "-c:a aac -b:a 24k", "m4a", {{{0xFF, kMp4a}, 8000, 1}}},
      {"aac_51_48k", signal(6, 48000), "-c:a aac -b:a 320k", "m4a", {{{0xFF, kMp4a}, 48000, 6}}},
      {"aac_96k", signal(2, 96000), "-c:a aac -b:a 192k", "m4a", {{{0xFF, kMp4a}, 96000, 2}}},
      {"aac_mov", signal(2, 44100), "-c:a aac", "mov", {{{0xFF, kMp4a}, 44100, 2}}},
      {"aac_faststart", signal(2, 44100), "-c:a aac -movflags +faststart", "m4a",
       {{{0xFF, kMp4a}, 44100, 2}}},
      {"video_track_first", signal(2, 44100), video + " -map 1:v -map 0:a -c:v mpeg4 -c:a aac", "mp4",
       {{{0xFF, kMp4a}, 44100, 2}}},
      {"two_audio_tracks", signal(2, 44100), secondInput() + " -map 0:a -map 1:a -c:a aac", "m4a",
       {{{0xFF, kMp4a}, 44100, 2}, {{0xFF, kMp4a}, 22050, 1}}},
      {"mp3", signal(2, 44100), "-c:a libmp3lame -b:a 128k", "mp4", {{{0x55, kMp4a}, 44100, 2}}},
      {"mp2", signal(2, 44100), "-c:a mp2 -b:a 256k", "mp4", {{{0x50, kMp4a}, 44100, 2}}},
      {"ac3_mp4", signal(2, 48000), "-c:a ac3 -b:a 192k", "mp4", {{{0x2000}, 48000, 2}}},
      {"ac3_mov", signal(2, 48000), "-c:a ac3 -b:a 192k", "mov", {{{0x2000}, 48000, 2}}},
      {"ima_adpcm_mov", signal(2, 44100), "-c:a adpcm_ima_wav", "mov", {{{0x11}, 44100, 2}}},
      {"ms_adpcm_mov", signal(1, 22050), "-c:a adpcm_ms", "mov", {{{0x02}, 22050, 1}}},
      {"ima4_mov", signal(2, 44100), "-c:a adpcm_ima_qt", "mov", {{{kIma4}, 44100, 2}}},
      {"pcm_twos", signal(2, 44100), "-c:a pcm_s16be", "mov", {{{kTwos}, 44100, 2}}},
      {"pcm_sowt", signal(1, 48000), "-c:a pcm_s16le", "mov", {{{kSowt}, 48000, 1}}},
      {"alac", signal(2, 44100), "-c:a alac", "m4a", {{{kAlac}, 44100, 2}}},
  };
}

void PrintTo(const FixtureCase& f, std::ostream* os) { *os << f.name; }

class QuickTimeFixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    m_path = qttest::ffmpegFixture(GetParam().signal, GetParam().arguments, GetParam().extension);
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
  }
  std::string m_path;
};

TEST_P(QuickTimeFixtureTest, PacketsAreFfprobesAndTypesAsDescribed) {
  const FixtureCase& f = GetParam();
  Container c(m_path);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), f.tracks.size());
  std::vector<std::vector<ProbedPacket>> probed;
  ASSERT_TRUE(qttest::probeAudio(m_path, &probed)) << aktest::lastToolOutput();
  ASSERT_EQ(probed.size(), tracks.size());
  const MediaPacketList all = aktest::readAllPackets(*c);
  for (size_t t = 0; t < tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 1));
    const TrackExpectation& expected = f.tracks[t];
    // The list holds base-class pointers and this cast is not checked at run time, so it relies on
    // the container putting CQuickTimeAudioTrack objects in the list.
    const CQuickTimeAudioTrack* track = static_cast<CQuickTimeAudioTrack*>(tracks[t].get());
    EXPECT_EQ(track->m_formats, expected.formats);
    ASSERT_EQ(track->m_mediaTypes.size(), expected.formats.size());
    for (size_t i = 0; i < track->m_mediaTypes.size(); ++i) {
      const CMediaType& type = *track->m_mediaTypes[i];
      // FOURCCMap puts the 32-bit code into the first field of a fixed GUID, so 0xFF and 'mp4a'
      // are compared as whole subtypes.
      const FOURCCMap subtype(static_cast<DWORD>(expected.formats[i]));
      EXPECT_TRUE(IsEqualGUID(*type.Subtype(), subtype)) << i;
      EXPECT_EQ(type.lSampleSize, 25600);
      const WAVEFORMATEX wave = qttest::waveFormatOf(type);
      // The tag field has 16 bits, so a four-character code is cut to its low half: 0x6134706D
      // becomes 0x706D.
      EXPECT_EQ(wave.wFormatTag, static_cast<WORD>(expected.formats[i]));
      EXPECT_EQ(wave.nSamplesPerSec, static_cast<DWORD>(expected.sampleRate));
      EXPECT_EQ(wave.nChannels, expected.channels);
      // MPEG layer II has the fixed MPEG1WAVEFORMAT of 18 + 22 = 40 bytes. For the others the
      // length follows from cbSize, as with a 5-byte AAC config that gives 23.
      EXPECT_EQ(type.FormatLength(), expected.formats[i] == 0x50 ? 40u : 18u + wave.cbSize);
    }

    // Stream ids start at 1 while the track list starts at 0, hence the added one.
    const std::vector<MediaPacketPtr> packets = qttest::packetsOf(all, static_cast<int>(t) + 1);
    const std::vector<ProbedPacket>& reference = probed[t];
    ASSERT_EQ(packets.size(), reference.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const ProbedPacket& p = reference[i];
      // Passing the denominator alone fits a time base of the form 1/rate, where a pts counts
      // ticks of that rate.
      const REFERENCE_TIME start = qttest::sampleStart(p.pts, p.timeBase.den);
      ASSERT_EQ(packets[i]->m_start, start) << i;
      // The stop is worked out from the converted start and the packet's duration, not from the
      // pts of the packet that follows.
      ASSERT_EQ(packets[i]->m_stop, qttest::sampleStop(start, p.duration, p.timeBase.den)) << i;
      ASSERT_EQ(aktest::packetBytes(*packets[i]), p.data) << i;
      ASSERT_EQ(packets[i]->m_syncPoint, p.keyframe) << i;
      ASSERT_FALSE(packets[i]->m_discontinuity);
    }
  }
}

AKTEST_NAMED_CASES(Files, QuickTimeFixtureTest, fixtureCases());

// Makes the named case's file, or returns an empty path when no case has that name or the tool
// fails. Callers must have required the tools already.
std::string fixture(const std::string& name) {
  for (const FixtureCase& f : fixtureCases())
    if (name == f.name) return qttest::ffmpegFixture(f.signal, f.arguments, f.extension);
  return std::string();
}

TEST(QuickTimeFilesTest, AacTypesCarryTheConfigAndTheSerialisedEntry) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path = fixture("aac_stereo_44k");
  ASSERT_FALSE(path.empty());
  Container c(path);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0]->m_mediaTypes.size(), 2u);
  // ffmpeg's AudioSpecificConfig: LC, 44.1 kHz, stereo, "no SBR" signalled.
  const CMediaType& aac = *tracks[0]->m_mediaTypes[0];
  // The first two bytes split into 00010 (LC), 0100 (index 4, 44.1 kHz) and 0010 (two channels).
  // The next two are the 11-bit sync 0x2B7 and extension type 5, and the zero after them says that
  // SBR is absent.
  const Bytes config = {0x12, 0x10, 0x56, 0xE5, 0x00};
  ASSERT_EQ(aac.FormatLength(), 18u + config.size());
  EXPECT_EQ(qttest::waveFormatOf(aac).cbSize, config.size());
  EXPECT_EQ(Bytes(aac.Format() + 18, aac.Format() + 18 + config.size()), config);
  // The descriptor's average bit rate, near what the encoder was asked for.
  EXPECT_NEAR(qttest::waveFormatOf(aac).nAvgBytesPerSec * 8.0, 128000.0, 12800.0);
  EXPECT_TRUE(aac.bTemporalCompression);
  EXPECT_TRUE(aac.bFixedSizeSamples);
  // The second type carries the whole 'mp4a' entry as the file holds it.
  const CMediaType& entry = *tracks[0]->m_mediaTypes[1];
  const Bytes file = aktest::readFile(path);
  const Bytes serialised(entry.Format() + 18, entry.Format() + entry.FormatLength());
  // Finding the bytes unchanged somewhere in the file shows that the entry was serialised exactly
  // as it was read.
  EXPECT_NE(std::search(file.begin(), file.end(), serialised.begin(), serialised.end()), file.end());
  // A box starts with a 4-byte size, so its type stands in bytes 4 to 7.
  EXPECT_EQ(Bytes(serialised.begin() + 4, serialised.begin() + 8), Bytes({'m', 'p', '4', 'a'}));
}

TEST(QuickTimeFilesTest, MpegAudioTypesDescribeTheFirstFrame) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path = fixture("mp2");
  ASSERT_FALSE(path.empty());
  Container c(path);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CMediaType& mp2 = *tracks[0]->m_mediaTypes[0];
  ASSERT_EQ(mp2.FormatLength(), sizeof(MPEG1WAVEFORMAT));
  MPEG1WAVEFORMAT format;
  std::memcpy(&format, mp2.Format(), sizeof(format));
  EXPECT_EQ(format.wfx.cbSize, 22);
  EXPECT_EQ(format.fwHeadLayer, ACM_MPEG_LAYER2);
  EXPECT_EQ(format.dwHeadBitrate, 256000u);
  // 256,000 bits a second divided by 8.
  EXPECT_EQ(format.wfx.nAvgBytesPerSec, 32000u);
  // 0x10 is the flag for MPEG-1, the version that covers 44.1 kHz.
  EXPECT_TRUE(format.fwHeadFlags & 0x10);
}

TEST(QuickTimeFilesTest, MpegTwoLayerThreeFromItsFrameHeader) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string mp3 = qttest::ffmpegFixture(signal(1, 22050, 2), "-c:a libmp3lame -b:a 64k", "mp3");
  ASSERT_FALSE(mp3.empty());
  // The frames are copied into the MP4 without being encoded again, so their headers are still
  // those of the 64 kbit/s encode.
  const std::string mp4 = aktest::makeFixtureFrom(mp3, "ffmpeg -nostdin -v error -y -i {in} -c copy {out}", "mp4");
  ASSERT_FALSE(mp4.empty());
  Container c(mp4);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CQuickTimeAudioTrack* track = static_cast<CQuickTimeAudioTrack*>(tracks[0].get());
  ASSERT_EQ(track->m_formats, std::vector<int>({0x55, kMp4a}));
  // 22.05 kHz is an MPEG-2 rate, with a bit-rate table of its own. Index 8 there means 64 kbit/s,
  // or 8,000 bytes a second; read from the MPEG-1 layer III table it would be 112 kbit/s, or
  // 14,000.
  EXPECT_EQ(qttest::waveFormatOf(*track->m_mediaTypes[0]).nAvgBytesPerSec, 8000u);
  EXPECT_EQ(qttest::waveFormatOf(*track->m_mediaTypes[0]).nSamplesPerSec, 22050u);
}

TEST(QuickTimeFilesTest, FragmentedFileHasNoSamplesInItsMovie) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path =
      qttest::ffmpegFixture(signal(2, 44100), "-c:a aac -movflags +frag_keyframe+empty_moov", "mp4");
  ASSERT_FALSE(path.empty());
  Container c(path);
  // The movie opens, but its track lists no sample: it is dropped.
  ASSERT_TRUE(c->open());
  TrackList tracks;
  // The call has to succeed although the list stays empty: a movie without usable tracks is not an
  // error at this level.
  EXPECT_TRUE(c->getTracks(tracks));
  EXPECT_TRUE(tracks.empty());
}

TEST(QuickTimeFilesTest, PatchedAwayFileTypeIsRefused) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path = fixture("aac_stereo_44k");
  ASSERT_FALSE(path.empty());
  Bytes bytes = aktest::readFile(path);
  ASSERT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), Bytes({'f', 't', 'y', 'p'}));
  // Only the four type characters change. The box keeps its size, so the offsets in the rest of
  // the file still hold and the missing file type is the one difference.
  std::copy_n("free", 4, bytes.begin() + 4);
  Container c(bytes);
  EXPECT_FALSE(c->open());
}

TEST(QuickTimeFilesTest, FileCutInsideTheMediaDataPlaysWhatItHolds) {
  AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
  const std::string path = fixture("aac_faststart");
  ASSERT_FALSE(path.empty());
  std::vector<std::vector<ProbedPacket>> probed;
  ASSERT_TRUE(qttest::probeAudio(path, &probed));
  const std::vector<ProbedPacket>& reference = probed[0];
  Bytes bytes = aktest::readFile(path);
  // With +faststart the movie stands ahead of the media data, so cutting the last two fifths
  // leaves the sample tables whole and removes sample bytes.
  const size_t cut = bytes.size() * 3 / 5;
  bytes.resize(cut);
  // Counts the packets that lie wholly before the cut; one that ends exactly at the cut still
  // counts. Stopping at the first packet that does not fit relies on the packets lying in file
  // order.
  size_t whole = 0;
  while (whole < reference.size() && static_cast<size_t>(reference[whole].pos + reference[whole].size) <= cut)
    ++whole;
  Container c(bytes);
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  const MediaPacketList packets = aktest::readAllPackets(*c);
  ASSERT_EQ(packets.size(), whole);
  EXPECT_EQ(aktest::packetBytes(*packets.back()), reference[whole - 1].data);

  // With its movie behind the media data, a cut file has none.
  Bytes tail = aktest::readFile(fixture("aac_stereo_44k"));
  tail.resize(tail.size() * 3 / 5);
  Container refused(tail);
  EXPECT_FALSE(refused->open());
}

// ---- Hand-made files ----

mp4test::SimpleFile simpleFile(int samples = 12, uint32_t timeScale = 44100) {
  // The base for the tests below: one sound track, which they change through file.tracks[0] before
  // building the file. Its samples last 1,024 ticks, about 23.2 ms at the default time scale.
  mp4test::SimpleFile file;
  mp4test::SimpleTrack track;
  track.timeScale = timeScale;
  track.samples = mp4test::numberedSamples(samples);
  track.entry = mp4test::soundEntry(mp4test::SoundEntry());
  file.tracks.push_back(track);
  return file;
}

TEST(QuickTimeContainerTest, DurationFromTheMovieHeaderIn64Bits) {
  const struct {
    uint32_t timeScale;
    uint64_t duration;
    REFERENCE_TIME expected;
  } cases[] = {{1000, 600000, 6000000000LL},
               {44100, 44100 * 7200, 72000000000LL},
               {1000, 0, 0x7FFFFFFFFFFFFFFFLL},
               {0, 5000, 0x7FFFFFFFFFFFFFFFLL}};
  // 600,000 ticks at 1,000 a second are 600 s, or 6,000,000,000 units of 100 ns, which already
  // needs more than 32 bits. A duration of 0 and a time scale of 0 both give the largest value,
  // and the zero scale must not be divided by.
  for (const auto& k : cases) {
    mp4test::SimpleFile file = simpleFile();
    file.movieTimeScale = k.timeScale;
    file.movieDuration = k.duration;
    Container c(mp4test::buildFile(file));
    ASSERT_TRUE(c->open());
    aktest::tracksOf(*c);
    EXPECT_EQ(c->m_duration, k.expected) << k.timeScale << " " << k.duration;
  }
}

TEST(QuickTimeContainerTest, DurationReachesThePacketsTheEditListsHide) {
  // Twelve 1024-tick samples at 44.1 kHz run 0.2786 s; the movie says 0.25 s.
  mp4test::SimpleFile file = simpleFile(12);
  file.movieDuration = 250;
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  // Before the tracks are read the movie header alone counts: 250 ticks of 1,000 are 2,500,000
  // units.
  EXPECT_EQ(c->m_duration, 2500000);
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  // Reading the tracks raises the duration to the end of the last sample, which starts at 11 *
  // 1024 = 11,264 ticks and ends at 12,288.
  EXPECT_EQ(c->m_duration, qttest::sampleStop(qttest::sampleStart(11 * 1024, 44100), 1024, 44100));
}

TEST(QuickTimeContainerTest, SampleTimesKeepSignedCompositionOffsets) {
  mp4test::SimpleFile file = simpleFile(4);
  // The runs are pairs of sample count and offset, added to the decode times 0, 1024, 2048 and
  // 3072. That gives 2048, 0, 1024 and -1024. Version 1 of the table makes the offsets signed.
  file.tracks[0].extraTables = {mp4test::ctts(1, {{1, 2048}, {2, -1024}, {1, -4096}})};
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  const MediaPacketList packets = aktest::readAllPackets(*c);
  ASSERT_EQ(packets.size(), 4u);
  const int64_t presentation[] = {2048, 0, 1024, -1024};
  size_t i = 0;
  // Packets arrive in the order the file stores them, so their start times may go backwards from
  // one to the next.
  for (const MediaPacketPtr& p : packets) {
    const REFERENCE_TIME start = qttest::sampleStart(presentation[i], 44100);
    EXPECT_EQ(p->m_start, start) << i;
    EXPECT_EQ(p->m_stop, qttest::sampleStop(start, 1024, 44100)) << i;
    ++i;
  }
  // A time before zero is passed on as it is and not raised to zero.
  EXPECT_LT(packets.back()->m_start, 0);
}

TEST(QuickTimeContainerTest, DropsTracksItCannotTime) {
  mp4test::SimpleFile file = simpleFile();
  mp4test::SimpleTrack noScale = file.tracks[0];
  noScale.id = 2;
  noScale.timeScale = 0;
  mp4test::SimpleTrack video = file.tracks[0];
  video.id = 3;
  video.handler = "vide";
  mp4test::SimpleTrack empty = file.tracks[0];
  empty.id = 4;
  empty.samples.clear();
  // The right-hand list copies file.tracks[0] before the old vector is replaced, so using it here
  // is valid. The usable track goes last, behind three that must be dropped: one without a time
  // scale, one with a video handler and one without samples.
  file.tracks = {noScale, video, empty, file.tracks[0]};
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  // The track is fourth in the file but gets number 1, so dropped tracks use up no number.
  EXPECT_EQ(tracks[0]->m_id, 1);
  EXPECT_EQ(c->m_trackIds, std::vector<uint32_t>({1}));
  // Asked again, the lists do not grow.
  EXPECT_EQ(aktest::tracksOf(*c).size(), 1u);
  EXPECT_EQ(c->m_trackIds.size(), 1u);
}

TEST(QuickTimeContainerTest, VideoOnlyFileHasNoTracks) {
  mp4test::SimpleFile file = simpleFile();
  file.tracks[0].handler = "vide";
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  TrackList tracks;
  EXPECT_TRUE(c->getTracks(tracks));
  EXPECT_TRUE(tracks.empty());
}

struct OpenCase {
  const char* name;
  Bytes file;
  bool opens;
};

class QuickTimeOpenTest : public ::testing::TestWithParam<OpenCase> {};

// The expected result is part of the case, so refused files are checked by the same comparison as
// accepted ones.
TEST_P(QuickTimeOpenTest, NeedsFileTypeAheadOfMovie) {
  Container c(GetParam().file);
  EXPECT_EQ(c->open(), GetParam().opens);
}

// The movie may come before or after the media data, but the file type has to be present and ahead
// of the movie. A file type without a movie is not enough, and neither is an empty file.
std::vector<OpenCase> openCases() {
  mp4test::SimpleFile noType = simpleFile();
  noType.fileType = false;
  mp4test::SimpleFile mediaFirst = simpleFile();
  mediaFirst.mediaFirst = true;
  const Bytes movie = mp4test::moov(1000, 1000, {});
  return {
      {"faststart", mp4test::buildFile(simpleFile()), true},
      {"media_first", mp4test::buildFile(mediaFirst), true},
      {"no_file_type", mp4test::buildFile(noType), false},
      {"file_type_after_movie", mp4test::concat({movie, mp4test::ftyp()}), false},
      {"no_movie", mp4test::concat({mp4test::ftyp(), mp4test::box("mdat", Bytes(100))}), false},
      {"empty", {}, false},
  };
}
AKTEST_NAMED_CASES(Files, QuickTimeOpenTest, openCases());

TEST(QuickTimeContainerTest, TwoTracksGiveOnePacketEachPerCall) {
  mp4test::SimpleFile file = simpleFile(3);
  mp4test::SimpleTrack second = file.tracks[0];
  // The file's own track id is 9, yet packets of this track carry stream id 2: ids in packets
  // follow the order of the list.
  second.id = 9;
  second.samples = mp4test::numberedSamples(5, 60);
  file.tracks.push_back(second);
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 2u);
  // Tracks of 3 and 5 samples give two packets a call until the shorter one ends, then one, then
  // none. The sixth call still returns true, so an empty batch is what marks the end.
  const size_t expected[] = {2, 2, 2, 1, 1, 0};
  for (size_t call = 0; call < 6; ++call) {
    MediaPacketList batch;
    ASSERT_TRUE(c->readNextPackets(batch));
    ASSERT_EQ(batch.size(), expected[call]) << call;
    // Gives the first stream id expected in the batch. Two packets start at 3 - 2 = 1, while a
    // single one is 3 - 1 = 2, because track 1 runs out first.
    int stream = 3 - static_cast<int>(batch.size());
    for (const MediaPacketPtr& p : batch) {
      EXPECT_EQ(p->m_streamId, stream++) << call;
      const mp4test::SimpleTrack& track = file.tracks[static_cast<size_t>(p->m_streamId - 1)];
      EXPECT_EQ(aktest::packetBytes(*p), track.samples[call]) << call;
    }
  }
}

TEST(QuickTimeContainerTest, SeeksToTheSampleThatHoldsTheTime) {
  // 200 samples of 1024 ticks at 48 kHz: 4.27 s.
  mp4test::SimpleFile file = simpleFile(200, 48000);
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  const struct {
    REFERENCE_TIME time;
    uint32_t sample;
  } cases[] = {{0, 0},
               {-5, 0},
               {10000000, 46},  // 48,000 ticks: inside sample 46
               {21333, 1},      // 2 ms: 96 ticks, still sample 0 ... held to ms
               {42666666, 199},
               {42700000, 200},  // past the last sample: the track has ended
               {0x7FFFFFFFFFFFFFFFLL, 200}};
  for (const auto& k : cases) {
    c->seek(k.time);
    const uint32_t expected = k.time == 21333 ? 0 : k.sample;
    // m_nextSamples holds the zero-based index of the sample to read next, and 200 means that none
    // is left. For 42,700,000 the media time is 4.27 * 48,000 = 204,960 ticks, past the end at 200
    // * 1,024 = 204,800.
    EXPECT_EQ(c->m_nextSamples[0], expected) << k.time;
  }
  c->seek(42700000);
  MediaPacketList batch;
  EXPECT_TRUE(c->readNextPackets(batch));
  EXPECT_TRUE(batch.empty());
}

TEST(QuickTimeContainerTest, SeeksThroughTheSyncSamples) {
  mp4test::SimpleFile file = simpleFile(12, 1024);  // one sample a second
  // The table counts samples from 1, so 1, 5 and 9 are the indexes 0, 4 and 8 expected below.
  file.tracks[0].extraTables = {mp4test::stss({1, 5, 9})};
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  const struct {
    REFERENCE_TIME time;
    uint32_t sample;
  } cases[] = {{0, 0}, {35000000, 0}, {45000000, 4}, {79000000, 4}, {80000000, 8}, {115000000, 8}};
  // A time inside a sample that is no sync sample goes back to the nearest one before it: 3.5 s
  // lies in sample 3 and gives 0, and 7.9 s lies in sample 7 and gives 4. Exactly 8 s is sample 8
  // itself.
  for (const auto& k : cases) {
    c->seek(k.time);
    EXPECT_EQ(c->m_nextSamples[0], k.sample) << k.time;
  }
  c->seek(65000000);
  MediaPacketList batch;
  ASSERT_TRUE(c->readNextPackets(batch));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch.front()->m_syncPoint);
  // 6.5 s lies in sample 6, but reading restarts at sync sample 4, so the packet starts at 4 s,
  // earlier than the time asked for.
  EXPECT_EQ(batch.front()->m_start, 40000000);
  ASSERT_TRUE(c->readNextPackets(batch));
  // The same list was passed to both reads, so the newest packet is looked up at its back.
  EXPECT_FALSE(batch.back()->m_syncPoint);
}

TEST(QuickTimeContainerTest, SeekToNinetySecondsAtFortyEightKilohertz) {
  // 4,500 samples of 1,024 ticks: 96 s at 48 kHz. 90.5 s is media time
  // 4,344,000, inside sample 4,242.
  mp4test::SimpleFile file = simpleFile(4500, 48000);
  // Times come from the tables and not from the sample sizes, so 4-byte samples keep the file
  // small without moving any of them.
  for (Bytes& sample : file.tracks[0].samples) sample.resize(4);
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  // 90,500 ms times 48,000 is 4,344,000,000, just past what 32 bits hold. The conversion therefore
  // needs a 64-bit product, or the seek would land near the start of the file.
  c->seek(905000000);
  EXPECT_EQ(c->m_nextSamples[0], 4344000u / 1024);
}

TEST(QuickTimeContainerTest, ReadFailuresEndTheTrack) {
  mp4test::SimpleFile file = simpleFile(10);
  const Bytes bytes = mp4test::buildFile(file);
  // Fail inside the seventh sample.
  size_t at = bytes.size();
  // Steps back from the end of the file over samples 9, 8, 7 and 6 to the first byte of index 6.
  // This needs the media data to be the last thing in the file, with the samples in order.
  for (int i = 9; i >= 6; --i) at -= file.tracks[0].samples[static_cast<size_t>(i)].size();
  aktest::SourceSetup setup;
  // Three bytes into the sample, so its read starts well and fails part way. The six samples ahead
  // of it must still be delivered whole.
  setup.faults.failAtByte = static_cast<LONGLONG>(at + 3);
  Container c(bytes, setup);
  ASSERT_TRUE(c->open());
  ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
  const MediaPacketList packets = aktest::readAllPackets(*c);
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(aktest::packetBytes(*packets.back()), file.tracks[0].samples[5]);
}

TEST(QuickTimeContainerTest, ShortReadsAreNotTakenAsWhole) {
  // A source that answers every read short (S_FALSE without a count): no
  // byte it did not deliver is taken as read, so nothing opens.
  aktest::SourceSetup setup;
  setup.faults.maxReadBytes = 3;
  Container c(mp4test::buildFile(simpleFile()), setup);
  EXPECT_FALSE(c->open());
}

// ---- The byte stream ----

TEST(QuickTimeByteStreamTest, PartialReadsStopAtTheEnd) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  aktest::ByteSource source(bytes);
  // The stream counts its references and is given up through Release, not delete.
  CQuickTimeByteStream* stream = new CQuickTimeByteStream(source.reader());
  uint64_t size = 0;
  EXPECT_EQ(stream->GetSize(size), AP4_SUCCESS);
  EXPECT_EQ(size, 10u);
  uint8_t buffer[16] = {};
  // A value that no read here can return, so the check fails if the call leaves the count
  // untouched.
  uint32_t read = 99;
  // From offset 7 three of the ten bytes are left, so a request for 16 succeeds with a count of 3
  // and starts at the value 8.
  stream->Seek(7);
  EXPECT_EQ(stream->ReadPartial(buffer, 16, read), AP4_SUCCESS);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer[0], 8);
  uint64_t position = 0;
  stream->Tell(position);
  EXPECT_EQ(position, 10u);
  // At and past the end: 0 bytes, no failure.
  EXPECT_EQ(stream->ReadPartial(buffer, 4, read), AP4_SUCCESS);
  EXPECT_EQ(read, 0u);
  stream->Seek(1000);
  EXPECT_EQ(stream->ReadPartial(buffer, 4, read), AP4_SUCCESS);
  EXPECT_EQ(read, 0u);
  // The stream is read-only. A write has to fail and also set the count to 0, so that a caller who
  // looks at the count alone sees nothing written.
  uint32_t written = 9;
  EXPECT_EQ(stream->WritePartial(buffer, 4, written), AP4_ERROR_WRITE_FAILED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->Flush(), AP4_SUCCESS);
  stream->Release();
}

TEST(QuickTimeByteStreamTest, AFailedReadReadsNothingAndStays) {
  Bytes bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
  aktest::SourceSetup setup;
  setup.faults.failAtByte = 50;
  aktest::ByteSource source(bytes, setup);
  CQuickTimeByteStream* stream = new CQuickTimeByteStream(source.reader());
  // This second reference is why the test ends with two Release calls: the first drops it and the
  // second ends the stream's life.
  stream->AddReference();
  uint8_t buffer[20] = {};
  uint32_t read = 99;
  // The request covers bytes 40 to 59 and meets the failing byte 50. The ten good bytes ahead of
  // it are not reported, and the position stays at 40 so that a shorter read can follow.
  stream->Seek(40);
  EXPECT_EQ(stream->ReadPartial(buffer, 20, read), AP4_ERROR_READ_FAILED);
  EXPECT_EQ(read, 0u);
  uint64_t position = 0;
  stream->Tell(position);
  EXPECT_EQ(position, 40u);
  // The bytes before the failing one still read.
  EXPECT_EQ(stream->ReadPartial(buffer, 10, read), AP4_SUCCESS);
  EXPECT_EQ(read, 10u);
  // Byte 49, the last one ahead of the failure, holds its own offset as its value.
  EXPECT_EQ(buffer[9], 49);
  stream->Release();
  stream->Release();
}

TEST(QuickTimeByteStreamTest, ReadsBitsMostSignificantFirst) {
  aktest::ByteSource source(Bytes({0xFF, 0xFB, 0x90, 0x64}));
  CQuickTimeByteStream* stream = new CQuickTimeByteStream(source.reader());
  // With true the bits are looked at without being consumed: the next call gets 0x7FF, the first
  // 11 bits of the same data. This lets a sync pattern be tested before moving past it.
  EXPECT_EQ(stream->readBits(12, true), 0xFFFu);
  EXPECT_EQ(stream->readBits(11, false), 0x7FFu);
  EXPECT_EQ(stream->readBits(2, false), 3u);
  EXPECT_EQ(stream->readBits(2, false), 1u);
  EXPECT_EQ(stream->readBits(1, false), 1u);
  EXPECT_EQ(stream->readBits(4, false), 9u);
  // Crosses a byte border: the last four bits of 0x90 and all of 0x64. With it the reads add up to
  // 11 + 2 + 2 + 1 + 4 + 12 = 32 bits, the whole source.
  EXPECT_EQ(stream->readBits(12, false), 0x064u);
  EXPECT_FALSE(stream->bitsFailed());
  // Past the end the value is 0, which real data can give as well, so bitsFailed is what tells the
  // two apart.
  EXPECT_EQ(stream->readBits(8, false), 0u);
  EXPECT_TRUE(stream->bitsFailed());
  stream->Release();
}

// MPEG audio first frames: junk ahead of the header, invalid fields.
struct HeaderCase {
  const char* name;
  Bytes sample;
  std::vector<int> formats;  // of the track after the ES reader
  int avgBytesPerSec;
};

class MpegAudioHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MpegAudioHeaderTest, DescribesTheFirstFrame) {
  const HeaderCase& k = GetParam();
  mp4test::SimpleFile file = simpleFile(2);
  mp4test::SoundEntry entry;
  // Object type 0x6B is MPEG-1 audio. The config is empty, so the format has to come from the
  // first sample's frame header.
  entry.children = mp4test::esds(0x6B, Bytes(), 0);
  file.tracks[0].entry = mp4test::soundEntry(entry);
  file.tracks[0].samples = {k.sample, k.sample};
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CQuickTimeAudioTrack* track = static_cast<CQuickTimeAudioTrack*>(tracks[0].get());
  std::vector<int> formats = k.formats;
  // The 'mp4a' type is expected at the end in every case. When no valid header is found it is the
  // single format left, and the byte rate is 0.
  formats.push_back(kMp4a);
  EXPECT_EQ(track->m_formats, formats);
  EXPECT_EQ(track->m_avgBytesPerSec, k.avgBytesPerSec);
}

// Builds a sample of junk bytes, a big-endian header and 40 bytes of filler. Neither 0x12 nor 0x55
// can be taken for the 0xFF that starts a sync.
Bytes frame(uint32_t header, size_t junk = 0) {
  Bytes b(junk, 0x12);
  aktest::ByteWriter w;
  w.be32(header).fill(40, 0x55);
  aktest::append(&b, w.take());
  return b;
}

std::vector<HeaderCase> headerCases() {
  // Sync, version 3 (MPEG-1), layer II, no CRC, index 12, 44.1 kHz, stereo.
  const uint32_t layer2 = 0xFFFDC004;
  // Index 12 of layer II is 256 kbit/s, or 32,000 bytes a second. Several refused rows change one
  // field of that header: 0xFFFDF004 has index 15 in place of 12, and 0xFFFDC006 has emphasis 2 in
  // place of 0.
  return {
      {"mpeg1_layer2_256k", frame(layer2), {0x50}, 32000},
      {"junk_ahead", frame(layer2, 3), {0x50}, 32000},
      // MPEG-2 (version 2), layer III, index 8 of the shared column: 64 kbit/s.
      {"mpeg2_layer3_64k", frame(0xFFF38000), {0x55}, 8000},
      {"only_junk", Bytes(60, 0x12), {}, 0},
      {"bitrate_index_15", frame(0xFFFDF004), {}, 0},
      {"free_format", frame(0xFFFD0004), {}, 0},
      {"rate_index_3", frame(0xFFFDCC04), {}, 0},
      {"emphasis_2", frame(0xFFFDC006), {}, 0},
      {"layer_code_0", frame(0xFFF9C004), {}, 0},
      // Version 1 is reserved; its sync reads 0xFFE and is not found.
      {"reserved_version", frame(0xFFEBC004), {}, 0},
      {"shorter_than_a_header", Bytes({0xFF, 0xFD, 0xC0}), {}, 0},
  };
}
AKTEST_NAMED_CASES(Headers, MpegAudioHeaderTest, headerCases());

TEST(MpegAudioHeaderTest, FieldsOfTheMpegOneWaveFormat) {
  mp4test::SimpleFile file = simpleFile(2);
  mp4test::SoundEntry entry;
  entry.children = mp4test::esds(0x6B, Bytes(), 0);
  file.tracks[0].entry = mp4test::soundEntry(entry);
  // Layer II, CRC present, index 12, 48 kHz, joint stereo, extension 2,
  // private, copyright and original set, emphasis 1.
  file.tracks[0].samples = {frame(0xFFFCC56D), frame(0xFFFCC56D)};
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  MPEG1WAVEFORMAT format;
  ASSERT_EQ(tracks[0]->m_mediaTypes[0]->FormatLength(), sizeof(format));
  std::memcpy(&format, tracks[0]->m_mediaTypes[0]->Format(), sizeof(format));
  EXPECT_EQ(format.wfx.wFormatTag, 0x50);
  EXPECT_EQ(format.fwHeadLayer, 2);
  EXPECT_EQ(format.dwHeadBitrate, 256000u);
  // The mode is stored as a bit, not as the header's number: joint stereo is 1 in the header and 1
  // << 1 = 2 here.
  EXPECT_EQ(format.fwHeadMode, 2);
  // Extension 2 becomes 1 << 2 = 4 in the same way.
  EXPECT_EQ(format.fwHeadModeExt, 4);
  // Emphasis is the header's value plus one, so 1 becomes 2.
  EXPECT_EQ(format.wHeadEmphasis, 2);
  EXPECT_EQ(format.fwHeadFlags, 0x01 | 0x02 | 0x04 | 0x08 | 0x10);
  EXPECT_EQ(format.dwPTSLow, 0u);
}

struct EntryTypeCase {
  const char* name;
  std::string type;
  int format;
};

class SampleEntryTypeTest : public ::testing::TestWithParam<EntryTypeCase> {};

// The entry's type is the one thing that changes between cases, so the format follows from the
// four characters alone.
TEST_P(SampleEntryTypeTest, MapsToAFormat) {
  mp4test::SimpleFile file = simpleFile(2);
  mp4test::SoundEntry entry;
  entry.type = GetParam().type;
  file.tracks[0].entry = mp4test::soundEntry(entry);
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(static_cast<CQuickTimeAudioTrack*>(tracks[0].get())->m_formats,
            std::vector<int>({GetParam().format}));
}

// The ADPCM types are the letters 'ms' followed by a big-endian 16-bit wave format tag. The
// explicit length of 4 is needed, because a plain literal would end at the zero byte and leave
// just 'ms'.
const EntryTypeCase kEntryTypes[] = {
    {"ms_ima_adpcm", std::string("ms\0\x11", 4), 0x0011},
    {"ms_adpcm", std::string("ms\0\x02", 4), 0x0002},
    {"mp3", ".mp3", 0x0055},
    {"ac3", "ac-3", 0x2000},
    {"sac3", "sac3", 0x2000},
    {"alac", "alac", kAlac},
    {"twos", "twos", kTwos},
};
AKTEST_NAMED_CASES(Types, SampleEntryTypeTest, kEntryTypes);

TEST(QuickTimeContainerTest, AacFieldsComeFromTheConfig) {
  // Template values in the entry (two channels, rate 0) give way to the
  // AudioSpecificConfig's 5.1 at 96 kHz.
  const Bytes config = {0x10, 0x30};  // LC, index 0 (96 kHz), configuration 6
  mp4test::SoundEntry entry;
  entry.rate = 0;
  // The config's bits are 00010, 0000 and 0110: LC, rate index 0 and channel configuration 6.
  // Object type 0x40 marks the entry as MPEG-4 audio, so these values replace the entry's own.
  entry.children = mp4test::esds(0x40, config);
  mp4test::SimpleFile file = simpleFile(2, 96000);
  file.tracks[0].entry = mp4test::soundEntry(entry);
  Container c(mp4test::buildFile(file));
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  const CAudioTrack* track = static_cast<CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_sampleRate, 96000);
  EXPECT_EQ(track->m_channels, 6);

  // Without a config to read, a rate of 0 takes the media time scale.
  mp4test::SoundEntry plain;
  plain.type = "alac";
  plain.rate = 0;
  file.tracks[0].entry = mp4test::soundEntry(plain);
  // The file still has its media time scale of 96,000, and that is the rate expected once the
  // entry gives none.
  Container other(mp4test::buildFile(file));
  ASSERT_TRUE(other->open());
  const TrackList otherTracks = aktest::tracksOf(*other);
  ASSERT_EQ(otherTracks.size(), 1u);
  EXPECT_EQ(static_cast<CAudioTrack*>(otherTracks[0].get())->m_sampleRate, 96000);
}

}  // namespace
