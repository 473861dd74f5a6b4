// The RealMedia container over hand-made files: the chunk walk and its
// refusals, the tracks, packet times, and seeking through an index and a
// scan.
#include "splitters/realmedia/realmedia_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "framework/media_types.h"
#include "tests/realmedia/rm_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/named_cases.h"

namespace {

using rmtest::Bytes;
using rmtest::FileSpec;
using rmtest::PacketSpec;
using rmtest::RealAudioHeaderSpec;
using rmtest::StreamSpec;

// Drives CRealMediaContainer over files assembled in memory, so that each layout, damage and time
// value is known exactly. A FileSpec describes streams and packets, buildFile turns it into bytes,
// and a ContainerUnderTest serves those bytes to the container, wholly or up to a download limit.
// The tests open the container first, then list tracks, seek or read to the end, and compare
// counts, ids, times and sizes. Packet times in the specs are milliseconds, while starts,
// durations and seek targets are in units of 100 ns.
typedef aktest::ContainerUnderTest<CRealMediaContainer> Opened;

MediaPacketList readAll(Opened& opened) { return aktest::readAllPackets(*opened); }
TrackList tracksOf(Opened& opened) { return aktest::tracksOf(*opened); }

aktest::SourceSetup downloading(LONGLONG initial) {
  aktest::SourceSetup setup;
  // Only this many leading bytes can be read at first; advanceDownload() releases more.
  setup.downloadInitial = initial;
  return setup;
}

Bytes payload(size_t size, BYTE seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i);
  return bytes;
}

StreamSpec audioStream(uint16_t number, const RealAudioHeaderSpec& header = RealAudioHeaderSpec()) {
  return {number, "audio/x-pn-realaudio", rmtest::realAudioHeader(header)};
}

// A 14.4 stream of `count` packets 20 ms apart from `origin`.
FileSpec lpcFile(int count, uint32_t origin = 0) {
  FileSpec spec;
  spec.streams.push_back(audioStream(0));
  // Every packet here is a key frame, and its payload starts with its own number, so that packets
  // can be told apart.
  for (int i = 0; i < count; ++i)
    spec.packets.push_back({0, origin + 20u * i, true, payload(20, static_cast<BYTE>(i))});
  return spec;
}

const CAudioTrack* audio(const scoped_refptr<CTrack>& track) {
  return static_cast<const CAudioTrack*>(track.get());
}

Bytes codecPrivate(const CAudioTrack* track) {
  const BYTE* data = reinterpret_cast<const BYTE*>(track->m_codecPrivate.m_data);
  return Bytes(data, data + track->m_codecPrivate.m_size);
}

TEST(RealMediaOpen, FileMustStartWithTheFileHeader) {
  // The ".RMF" chunk is 18 bytes long, so cutting 18 bytes leaves the later chunks whole and only
  // the start of the file wrong.
  Bytes file = rmtest::buildFile(lpcFile(2)).bytes;
  // Drop ".RMF": the first chunk is then "PROP".
  Opened opened(Bytes(file.begin() + 18, file.end()));
  EXPECT_FALSE(opened->open());
}

TEST(RealMediaOpen, EmptySourceOpensWithoutTracks) {
  Opened opened(Bytes{});
  EXPECT_TRUE(opened->open());
  EXPECT_TRUE(tracksOf(opened).empty());
  EXPECT_TRUE(readAll(opened).empty());
}

TEST(RealMediaOpen, BareRealAudioFileIsRefused) {
  Bytes file = rmtest::buildFile(lpcFile(1)).bytes;
  // The four bytes after the signature read as a chunk size of 20, and the block is padded to 20
  // bytes. A walk could step over it like an unknown chunk, yet the file has to be refused.
  Bytes bare = {'.', 'r', 'a', 0xFD, 0, 0, 0, 20, 0, 0};
  bare.resize(20, 0);
  file.insert(file.begin() + 18, bare.begin(), bare.end());
  Opened opened(file);
  EXPECT_FALSE(opened->open());
}

// Chunk walk cases: a damaged or unusual layout and whether the file opens,
// how many tracks and packets it then gives.
struct WalkCase {
  const char* name;
  // Runs on the description before the file is built, while damage runs on the finished bytes;
  // either may be null.
  std::function<void(FileSpec*)> shape;
  std::function<void(Bytes*)> damage;
  bool opens;
  size_t tracks;
  size_t packets;
};

class RealMediaWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RealMediaWalkTest, Opens) {
  const WalkCase& c = GetParam();
  FileSpec spec = lpcFile(3);
  if (c.shape) c.shape(&spec);
  Bytes file = rmtest::buildFile(spec).bytes;
  if (c.damage) c.damage(&file);
  Opened opened(file);
  ASSERT_EQ(c.opens, opened->open());
  if (!c.opens) return;
  EXPECT_EQ(c.tracks, tracksOf(opened).size());
  opened->seek(0);
  EXPECT_EQ(c.packets, readAll(opened).size());
}

// The offset of the first chunk with `id`.
size_t chunkAt(const Bytes& file, const char* id) {
  // Takes the first four matching bytes anywhere rather than walking chunks. When nothing matches
  // the result is the file size, so callers that write there must ask for an id the file has.
  for (size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::equal(id, id + 4, file.begin() + i)) return i;
  return file.size();
}

void setBE32(Bytes* file, size_t at, uint32_t value) {
  // Most significant byte first: 0x100000 is stored as 00 10 00 00.
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

// Two kinds of damage refuse the file: a properties chunk too small for its fields, and type data
// reaching past its stream header. An oversized stream header or a chunk smaller than its own
// 8-byte head opens with no tracks or packets, while an oversized data chunk still gives all 3
// packets. A stream without a track does not keep its packets from being read.
const WalkCase kWalkCases[] = {
    {"plain", nullptr, nullptr, true, 1, 3},
    {"content_size_past_data",
     [](FileSpec* s) {
       s->contentLast = true;
       s->contentSizeError = 40;
     },
     nullptr, true, 1, 3},
    {"content_size_short", [](FileSpec* s) { s->contentSizeError = -6; }, nullptr, true, 1, 3},
    {"stream_header_past_end", nullptr,
     [](Bytes* f) { setBE32(f, chunkAt(*f, "MDPR") + 4, 0x7FFFFFF0); }, true, 0, 0},
    {"data_past_end", nullptr, [](Bytes* f) { setBE32(f, chunkAt(*f, "DATA") + 4, 0x7FFFFFF0); },
     true, 1, 3},
    {"stream_header_version_1", nullptr, [](Bytes* f) { (*f)[chunkAt(*f, "MDPR") + 9] = 1; }, true,
     0, 3},
    {"properties_too_short_for_fields", nullptr,
     [](Bytes* f) { setBE32(f, chunkAt(*f, "PROP") + 4, 20); }, false, 0, 0},
    {"type_data_past_stream_header", nullptr,
     [](Bytes* f) {
       const size_t at = chunkAt(*f, "MDPR");
       // 10 bytes of chunk head, 30 of fixed fields, a length byte with 6 bytes of name, and a
       // length byte with the 20 characters of "audio/x-pn-realaudio": the type data's length
       // field is 68 bytes after the start of the id.
       const size_t length = at + 10 + 30 + 1 + 6 + 1 + 20;
       setBE32(f, length, 0x100000);
     },
     false, 0, 0},
    {"chunk_smaller_than_its_head", nullptr,
     [](Bytes* f) { setBE32(f, chunkAt(*f, "CONT") + 4, 4); }, true, 0, 0},
    {"unknown_packet_version_ends_stream", [](FileSpec* s) { s->packets[1].version = 2; }, nullptr,
     true, 1, 1},
    {"no_audio_mime", [](FileSpec* s) { s->streams[0].mime = "video/x-pn-realvideo"; }, nullptr,
     true, 0, 3},
};
AKTEST_NAMED_CASES(Layouts, RealMediaWalkTest, kWalkCases);

// Track cases: a stream's RealAudio header and the track it gives.
struct TrackCase {
  const char* name;
  RealAudioHeaderSpec header;
  bool track;
  int formatTag;
  const GUID* subtype;
  Bytes codecPrivate;  // checked when not empty
};

class RealMediaTrackTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(RealMediaTrackTest, Builds) {
  const TrackCase& c = GetParam();
  FileSpec spec;
  spec.streams.push_back(audioStream(0, c.header));
  spec.packets.push_back({0, 0, true, payload(10, 0)});
  Opened opened(rmtest::buildFile(spec).bytes);
  ASSERT_TRUE(opened->open());
  const TrackList tracks = tracksOf(opened);
  ASSERT_EQ(c.track ? 1u : 0u, tracks.size());
  if (!c.track) return;
  const CAudioTrack* track = audio(tracks[0]);
  EXPECT_EQ(1, track->m_id);
  EXPECT_EQ(c.formatTag, track->m_formatTag);
  EXPECT_TRUE(IsEqualGUID(*c.subtype, track->m_subtype));
  EXPECT_EQ(c.header.sampleRate, track->m_sampleRate);
  EXPECT_EQ(c.header.channels, track->m_channels);
  EXPECT_EQ(c.header.frameSize, track->m_blockAlign);
  if (!c.codecPrivate.empty()) {
    EXPECT_EQ(c.codecPrivate, codecPrivate(track));
  }
  ASSERT_FALSE(track->m_mediaTypes.empty());
  EXPECT_TRUE(track->m_mediaTypes[0]->bTemporalCompression);
}

RealAudioHeaderSpec header(int version, const char* codec, uint16_t rate, uint16_t channels,
                           Bytes codecData = {}) {
  RealAudioHeaderSpec h;
  h.version = version;
  h.codec = codec;
  h.sampleRate = rate;
  h.channels = channels;
  h.codecData = codecData;
  return h;
}

// Codec data starting with 2 carries a config, and the track gets the bytes after the 2. {1, 2, 3}
// does not, so a config is packed from 5 bits of object type, 4 of rate index and 4 of channels:
// type 2, index 4 and 2 channels give 0x12 0x10, and index 3, for 48000 Hz, gives 0x11 0x90.
const TrackCase kTrackCases[] = {
    {"lpc", header(4, "14_4", 8000, 1), true, 0x2002, &MEDIASUBTYPE_14_4, {}},
    {"cook_lower_case", header(4, "cook", 44100, 2), true, 0x2004, &MEDIASUBTYPE_COOK, {}},
    {"cook_version_5", header(5, "cook", 44100, 2), true, 0x2004, &MEDIASUBTYPE_COOK, {}},
    {"celp", header(4, "28_8", 8000, 1), true, 0x2003, &MEDIASUBTYPE_28_8, {}},
    {"atrac3", header(5, "atrc", 44100, 2), true, 0x0270, &MEDIASUBTYPE_ATRC, {}},
    {"sipro", header(4, "sipr", 16000, 1), true, 0x0130, &MEDIASUBTYPE_SIPR, {}},
    {"ac3", header(4, "dnet", 48000, 2), true, 0x2000, &MEDIASUBTYPE_WAVE_AC3, {}},
    {"aac_with_config",
     header(5, "raac", 44100, 2, {2, 0x12, 0x10}),
     true,
     0x00FF,
     &MEDIASUBTYPE_RAW_AAC1,
     {0x12, 0x10}},
    // Without one the config is built for AAC LC.
    {"aac_built_config_44100",
     header(5, "raac", 44100, 2, {1, 2, 3}),
     true,
     0x00FF,
     &MEDIASUBTYPE_RAW_AAC1,
     {0x12, 0x10}},
    {"aac_built_config_48000",
     header(4, "racp", 48000, 2),
     true,
     0x00FF,
     &MEDIASUBTYPE_RAW_AAC1,
     {0x11, 0x90}},
    {"unknown_code", header(4, "abcd", 8000, 1), false, 0, nullptr, {}},
    {"code_not_four_characters", header(4, "cook5", 8000, 1), false, 0, nullptr, {}},
    {"header_version_3", header(3, "14_4", 8000, 1), false, 0, nullptr, {}},
};
AKTEST_NAMED_CASES(Codecs, RealMediaTrackTest, kTrackCases);

TEST(RealMediaTracks, TruncatedHeaderGivesNoTrack) {
  FileSpec spec;
  StreamSpec stream = audioStream(0);
  // Too short for the header's fields, so the stream loses its track, but the file still opens.
  stream.typeSpecific.resize(40);
  spec.streams.push_back(stream);
  spec.packets.push_back({0, 0, true, payload(10, 0)});
  Opened opened(rmtest::buildFile(spec).bytes);
  ASSERT_TRUE(opened->open());
  EXPECT_TRUE(tracksOf(opened).empty());
}

// Streams out of order: each packet goes to the track of its own stream.
TEST(RealMediaTracks, TrackIdsFollowStreamNumbers) {
  FileSpec spec;
  spec.streams.push_back(audioStream(1, header(4, "cook", 44100, 2)));
  spec.streams.push_back(audioStream(0, header(4, "14_4", 8000, 1)));
  spec.packets.push_back({0, 0, true, payload(20, 0)});
  spec.packets.push_back({1, 0, true, payload(30, 0)});
  Opened opened(rmtest::buildFile(spec).bytes);
  ASSERT_TRUE(opened->open());
  const TrackList tracks = tracksOf(opened);
  ASSERT_EQ(2u, tracks.size());
  // Tracks are listed in the order of their headers, but the id is the stream number plus one:
  // stream 1 comes first and has id 2.
  EXPECT_EQ(2, tracks[0]->m_id);
  EXPECT_EQ(0x2004, audio(tracks[0])->m_formatTag);
  EXPECT_EQ(1, tracks[1]->m_id);
  EXPECT_EQ(0x2002, audio(tracks[1])->m_formatTag);
  const MediaPacketList packets = readAll(opened);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(1, packets.front()->m_streamId);
  EXPECT_EQ(20, packets.front()->m_data.m_size);
  EXPECT_EQ(2, packets.back()->m_streamId);
  EXPECT_EQ(30, packets.back()->m_data.m_size);
}

TEST(RealMediaPackets, TimesCountFromTheFirstPacket) {
  FileSpec spec;
  spec.streams.push_back(audioStream(0));
  for (uint32_t t : {1000u, 1023u, 1046u, 990u})
    spec.packets.push_back({0, t, t == 1000, payload(20, 0)});
  // A packet without payload is still delivered, with size 0, and keeps its own time.
  spec.packets.push_back({0, 1069, false, {}});
  Opened opened(rmtest::buildFile(spec).bytes);
  ASSERT_TRUE(opened->open());
  const MediaPacketList packets = readAll(opened);
  ASSERT_EQ(5u, packets.size());
  // Differences from 1000 ms times 10,000: 1023 ms gives 230000, and 990 ms, earlier than the
  // first packet, gives -100000, which is neither clamped nor dropped.
  const REFERENCE_TIME starts[] = {0, 230000, 460000, -100000, 690000};
  size_t i = 0;
  for (const MediaPacketPtr& packet : packets) {
    EXPECT_EQ(starts[i], packet->m_start) << i;
    EXPECT_EQ(starts[i] + 1, packet->m_stop) << i;
    EXPECT_EQ(i == 0, packet->m_syncPoint) << i;
    EXPECT_FALSE(packet->m_discontinuity);
    ++i;
  }
  EXPECT_EQ(0, packets.back()->m_data.m_size);
}

TEST(RealMediaPackets, CutShortFileEndsAtTheLastWholePacket) {
  Bytes file = rmtest::buildFile(lpcFile(5)).bytes;
  // Takes 5 bytes off the fifth packet's 20-byte payload; the part that is left must not be
  // delivered.
  file.resize(file.size() - 5);
  Opened opened(file);
  ASSERT_TRUE(opened->open());
  EXPECT_EQ(4u, readAll(opened).size());
}

TEST(RealMediaProperties, DurationAndBitrate) {
  FileSpec spec = lpcFile(2);
  spec.durationMs = 2500;
  spec.averageBitRate = 44100;
  Opened opened(rmtest::buildFile(spec).bytes);
  ASSERT_TRUE(opened->open());
  EXPECT_EQ(25000000, opened->m_duration);
  EXPECT_EQ(44100, opened->getBitrate());

  FileSpec bare = lpcFile(2);
  // Without a properties chunk the file still opens, with the largest possible time as its
  // duration and a bit rate of 0.
  bare.properties = false;
  Opened without(rmtest::buildFile(bare).bytes);
  ASSERT_TRUE(without->open());
  EXPECT_EQ(std::numeric_limits<REFERENCE_TIME>::max(), without->m_duration);
  EXPECT_EQ(0, without->getBitrate());
}

// Seeks land on the key frame at or before the target, measured from the
// first packet's time.
struct SeekCase {
  const char* name;
  bool index;       // an "INDX" chunk ahead of the data
  uint32_t origin;  // the first packet's time
  REFERENCE_TIME target;
  bool ok;
  REFERENCE_TIME firstStart;  // of the first packet read after the seek
};

class RealMediaSeekTest : public ::testing::TestWithParam<SeekCase> {};

// 50 packets 20 ms apart, a key frame every fifth.
FileSpec seekFile(const SeekCase& c) {
  FileSpec spec;
  spec.streams.push_back(audioStream(0));
  for (int i = 0; i < 50; ++i) {
    // Key frames are packets 0, 5 and so on up to 45, so they are 100 ms apart and the last is 900
    // ms after the first.
    spec.packets.push_back({0, c.origin + 20u * i, i % 5 == 0, payload(20, static_cast<BYTE>(i))});
    if (c.index && i % 5 == 0) spec.indexSpec.packets.push_back(i);
  }
  spec.index = c.index;
  return spec;
}

TEST_P(RealMediaSeekTest, LandsOnKeyFrame) {
  const SeekCase& c = GetParam();
  Opened opened(rmtest::buildFile(seekFile(c)).bytes);
  ASSERT_TRUE(opened->open());
  opened->m_prereadTarget.store(0);
  ASSERT_EQ(c.ok, opened->seek(c.target));
  if (!c.ok) return;
  const MediaPacketList packets = readAll(opened);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(c.firstStart, packets.front()->m_start);
  // Nothing lost or repeated from there to the end.
  EXPECT_EQ(static_cast<size_t>(50 - c.firstStart / 200000), packets.size());
}

// 230 ms lies between the key frames at 200 and 300 ms, so reading starts at packet 10 and gives
// 40 packets. With an origin of 1000 the target of 450 ms means file time 1450, which lands on the
// key frame at 1400 and reports 400 ms. Past the end the last key frame, at 900 ms, is used and 5
// packets remain.
const SeekCase kSeekCases[] = {
    {"start", false, 0, 0, true, 0},
    {"scanned_mid_frame", false, 0, 2300000, true, 2000000},
    {"scanned_on_key_frame", false, 0, 3000000, true, 3000000},
    {"scanned_with_origin", false, 1000, 4500000, true, 4000000},
    {"indexed_with_origin", true, 1000, 4500000, true, 4000000},
    {"indexed_past_the_end", true, 1000, 600000000, true, 9000000},
    {"scanned_past_the_end", false, 0, 600000000, true, 9000000},
};
AKTEST_NAMED_CASES(Targets, RealMediaSeekTest, kSeekCases);

TEST(RealMediaSeek, ZeroSeekReadsNothingAhead) {
  Opened opened(rmtest::buildFile(lpcFile(10)).bytes);
  ASSERT_TRUE(opened->open());
  // Has to be above zero, or an empty queue after the seek would prove nothing.
  opened->m_prereadTarget.store(10000000);
  readAll(opened);
  ASSERT_TRUE(opened->seek(0));
  EXPECT_TRUE(opened->m_prereadQueue.empty());
  EXPECT_EQ(10u, readAll(opened).size());
}

TEST(RealMediaSeek, SeekPastTheLastKeyFrameScansOnce) {
  SeekCase c = {"", false, 0, 0, true, 0};
  Opened opened(rmtest::buildFile(seekFile(c)).bytes);
  ASSERT_TRUE(opened->open());
  // 60 s lies far beyond the last packet, so the scan has to pass the whole file and record all
  // ten key frames.
  ASSERT_TRUE(opened->seek(600000000));
  const size_t entries = opened->index().size();
  EXPECT_EQ(10u, entries);
  ASSERT_TRUE(opened->seek(700000000));
  ASSERT_TRUE(opened->seek(2000000));
  EXPECT_EQ(entries, opened->index().size());
  // Strictly rising times rule out an entry added twice by the later seeks.
  for (size_t i = 1; i < opened->index().size(); ++i)
    EXPECT_LT(opened->index()[i - 1].timestamp, opened->index()[i].timestamp);
}

TEST(RealMediaSeek, IndexStopsWhereTheDownloadHasNoData) {
  SeekCase c = {"", false, 0, 0, true, 0};
  FileSpec spec = seekFile(c);
  spec.maxPacketSize = 32;
  const rmtest::BuiltFile built = rmtest::buildFile(spec);
  // Packet 20 and what follows have not arrived.
  Opened opened(built.bytes, downloading(static_cast<LONGLONG>(built.packetOffsets[20]) + 16));
  ASSERT_TRUE(opened->open());
  // The target, 600 ms, is packet 30, which has not arrived, and the seek still succeeds. The last
  // key frame wholly there is packet 15 at 300 ms, because the limit falls 16 bytes into packet
  // 20.
  ASSERT_TRUE(opened->seek(6000000));
  ASSERT_FALSE(opened->index().empty());
  EXPECT_EQ(3000000u, opened->index().back().timestamp * 10000u);
  // More data: the scan goes on from where it stopped.
  opened.filter()->advanceDownload(static_cast<LONGLONG>(built.bytes.size()));
  ASSERT_TRUE(opened->seek(6000000));
  // The continued scan ran on past the 600 ms target to the last key frame, packet 45.
  EXPECT_EQ(900u, opened->index().back().timestamp);
  const MediaPacketList packets = readAll(opened);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(6000000, packets.front()->m_start);
}

}  // namespace
