// Ogg logical streams and the Vorbis stream on hand-made pages: cutting
// pages into packets, the sequence check, times from granule positions and
// durations, the Vorbis headers and modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "splitters/ogg/ogg_stream.h"
#include "splitters/ogg/vorbis_stream.h"
#include "tests/ogg/ogg_builder.h"
#include "tests/support/named_cases.h"

namespace {

using aktest::Bytes;
using oggtest::kContinued;
using oggtest::kFirst;
using oggtest::kLast;

// A stream whose packets last as many samples as their first byte says,
// and whose time is ten units a sample.
class FakeStream : public COggStream {
 public:
  int makePacket(MediaPacketPtr* packet, const signed char* data, int length, int streamId,
                 int64_t* samples) override {
    *samples = length > 0 ? static_cast<uint8_t>(data[0]) : 0;
    *packet = new CMediaPacket(streamId, data, length, kNoTime, kNoTime, true, false);
    return 0;
  }
  REFERENCE_TIME granuleToTime(int64_t granule) override { return granule * 10; }
};

// A page as the page reader fills it, from the bytes of one page.
std::unique_ptr<COggPage> pageFrom(const BYTE* p) {
  std::unique_ptr<COggPage> page(new COggPage());
  std::memcpy(page->m_header, p, COggPage::kHeaderSize);
  size_t body = 0;
  for (int s = 0; s < p[26]; ++s) {
    page->m_lacing.push_back(p[27 + s]);
    body += p[27 + s];
  }
  page->m_body.reset(static_cast<int>(body));
  page->m_body.m_size = static_cast<int>(body);
  if (body) std::memcpy(page->m_body.m_data, p + 27 + p[26], body);
  return page;
}

std::unique_ptr<COggPage> makePage(const oggtest::Page& spec) {
  return pageFrom(oggtest::pageBytes(spec).data());
}

struct PageSpec {
  uint32_t sequence;
  uint8_t flags;
  int64_t granule;
  std::vector<int> lacing;
  BYTE fill;  // every body byte: the duration of each packet begun here
};

struct Expected {
  int size;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool discontinuity;
};

struct CutCase {
  const char* name;
  std::vector<PageSpec> pages;
  std::vector<Expected> packets;
  std::vector<int> results;  // addPage's answer per page
};

const CutCase kCutCases[] = {
    // The first 520 bytes complete the packet begun on the page before,
    // the next 20 are a packet of their own; both end on the page, timed
    // back from its granule position.
    {"continued_page_completes_partial",
     {{0, 0, -1, {255}, 3}, {1, kContinued, 100, {255, 255, 10, 20}, 2}},
     {{775, 950, 980, true}, {20, 980, 1000, false}},
     {0, 0}},
    // A last lacing value of 255: the packet waits for the next page.
    {"last_segment_255_continues",
     {{0, 0, 50, {10, 255}, 1}, {1, kContinued, 60, {5}, 9}},
     {{10, 490, 500, true}, {260, 590, 600, false}},
     {0, 0}},
    // Without a packet begun before, the continuation is dropped.
    {"continuation_without_partial_is_dropped",
     {{0, kContinued, 10, {100, 20}, 4}},
     {{20, 60, 100, true}},
     {0}},
    // Only segment 0 ends a packet; the 510 bytes wait for a next page.
    {"page_ending_inside_a_packet",
     {{0, 0, 30, {10, 255, 255}, 3}},
     {{10, 270, 300, true}},
     {0}},
    {"zero_lacing_value_is_an_empty_packet",
     {{0, 0, 7, {4, 0, 4}, 2}},
     {{4, 30, 50, true}, {0, 50, 50, false}, {4, 50, 70, false}},
     {0}},
    // A page that does not follow is still taken, as a discontinuity.
    {"sequence_gap_starts_afresh",
     {{0, 0, 10, {5}, 10}, {1, 0, 20, {5}, 10}, {3, 0, 90, {5, 5}, 10}},
     {{5, 0, 100, true}, {5, 100, 200, false}, {5, 700, 800, true}, {5, 800, 900, false}},
     {0, 0, 1}},
    // A page that does not continue a packet ends the one in hand.
    {"uncontinued_page_drops_the_partial",
     {{0, 0, 4, {2, 255}, 4}, {1, 0, 12, {3}, 8}},
     {{2, 0, 40, true}, {3, 40, 120, false}},
     {0, 0}},
    // The last page's granule position cuts the stream's end short.
    {"last_page_cuts_the_end",
     {{0, 0, 10, {1, 1}, 5}, {1, kLast, 13, {1, 1}, 5}},
     {{1, 0, 50, true}, {1, 50, 100, false}, {1, 100, 130, false}, {1, 130, 130, false}},
     {0, 0}},
    // A first page whose granule position is below its samples starts
    // before 0 (the decoder drops what lies before).
    {"first_page_starts_before_zero",
     {{0, 0, 3, {1, 1}, 5}},
     {{1, -70, -20, true}, {1, -20, 30, false}},
     {0}},
    // Packets with nothing to time them by wait for a page with a granule
    // position; then the position runs on.
    {"untimed_packets_wait_for_a_position",
     {{0, 0, -1, {1}, 5}, {1, 0, 20, {1}, 5}, {2, 0, -1, {1, 1}, 3}},
     {{1, 100, 150, true}, {1, 150, 200, false}, {1, 200, 230, false}, {1, 230, 260, false}},
     {0, 0, 0}},
    {"granule_position_past_the_samples_jumps_ahead",
     {{0, 0, 10, {1, 1}, 5}, {1, 0, 1000, {1}, 5}},
     {{1, 0, 50, true}, {1, 50, 100, false}, {1, 9950, 10000, false}},
     {0, 0}},
};

class OggStreamCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(OggStreamCutTest, CutsAndTimesPackets) {
  const CutCase& c = GetParam();
  FakeStream stream;
  stream.AddRef();
  stream.m_trackNumber = 3;
  stream.reset();
  std::vector<Expected> got;
  for (size_t i = 0; i < c.pages.size(); ++i) {
    const PageSpec& p = c.pages[i];
    oggtest::Page spec;
    spec.sequence = p.sequence;
    spec.flags = p.flags;
    spec.granule = p.granule;
    spec.lacing = p.lacing;
    size_t size = 0;
    for (int v : p.lacing) size += static_cast<size_t>(v);
    spec.body.assign(size, p.fill);
    EXPECT_EQ(stream.addPage(*makePage(spec)), c.results[i]) << "page " << i;
    while (MediaPacketPtr packet = stream.popPacket()) {
      EXPECT_EQ(packet->m_streamId, 3);
      got.push_back({packet->m_data.m_size, packet->m_start, packet->m_stop, packet->m_discontinuity});
    }
  }
  ASSERT_EQ(got.size(), c.packets.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].size, c.packets[i].size) << "packet " << i;
    EXPECT_EQ(got[i].start, c.packets[i].start) << "packet " << i;
    EXPECT_EQ(got[i].stop, c.packets[i].stop) << "packet " << i;
    EXPECT_EQ(got[i].discontinuity, c.packets[i].discontinuity) << "packet " << i;
  }
}

AKTEST_NAMED_CASES(Pages, OggStreamCutTest, kCutCases);

TEST(OggStreamTest, ResetTakesAnyNextPageAsANewStart) {
  FakeStream stream;
  stream.AddRef();
  oggtest::Page spec = oggtest::packetPage(1, 40, 100, 0, {Bytes{5, 5, 5}});
  stream.addPage(*makePage(spec));
  stream.popPacket();
  stream.reset();
  spec = oggtest::packetPage(1, 77, 300, 0, {Bytes{5}});
  EXPECT_EQ(stream.addPage(*makePage(spec)), 0);
  const MediaPacketPtr packet = stream.popPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->m_start, 2950);
  EXPECT_TRUE(packet->m_discontinuity);
}

TEST(OggStreamTest, APacketGrowingPastTheLimitIsDropped) {
  FakeStream stream;
  stream.AddRef();
  // Full pages of 65,025 bytes that never end their packet, then one that
  // does: past the limit the packet is gone, and the bytes after are cut
  // as usual.
  const size_t pages = COggStream::kMaxPacketSize / (255 * 255) + 2;
  oggtest::Page spec;
  spec.lacing.assign(255, 255);
  spec.body.assign(255 * 255, 1);
  for (size_t i = 0; i < pages; ++i) {
    spec.sequence = static_cast<uint32_t>(i);
    spec.flags = i ? kContinued : 0;
    stream.addPage(*makePage(spec));
    EXPECT_FALSE(stream.popPacket());
  }
  spec.sequence = static_cast<uint32_t>(pages);
  spec.granule = 10;
  spec.lacing = {10, 1};
  spec.body.assign(11, 1);
  stream.addPage(*makePage(spec));
  const MediaPacketPtr packet = stream.popPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->m_data.m_size, 1);
  EXPECT_FALSE(stream.popPacket());
}

// ---- The Vorbis stream ----

struct HeaderCase {
  const char* name;
  Bytes packet;
  bool valid;
};

Bytes withByte(Bytes b, size_t at, BYTE v) {
  b[at] = v;
  return b;
}

std::vector<HeaderCase> headerCases() {
  const Bytes good = oggtest::identificationHeader(44100, 2);
  return {
      {"whole", good, true},
      {"without_framing_byte", Bytes(good.begin(), good.end() - 1), true},
      {"shorter_than_29_bytes", Bytes(good.begin(), good.end() - 2), false},
      {"no_channels", withByte(good, 11, 0), false},
      {"rate_0", oggtest::identificationHeader(0, 2), false},
  };
}

class VorbisHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VorbisHeaderTest, MakesAStreamOnlyForAUsableHeader) {
  const HeaderCase& c = GetParam();
  scoped_refptr<CAudioTrack> track = new CAudioTrack(4);
  scoped_refptr<COggStream> stream = CVorbisStream::create(c.packet.data(), c.packet.size(), track.get());
  EXPECT_EQ(stream.get() != nullptr, c.valid);
}

AKTEST_NAMED_CASES(Headers, VorbisHeaderTest, headerCases());

TEST(VorbisStreamTest, IdentificationHeaderFillsTheTrack) {
  const Bytes header = oggtest::identificationHeader(48000, 6, 0xB8, 0xFFFFFFFF);
  scoped_refptr<CAudioTrack> track = new CAudioTrack(2);
  scoped_refptr<CVorbisStream> stream = CVorbisStream::create(header.data(), header.size(), track.get());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->m_trackNumber, 2);
  EXPECT_EQ(stream->blockSize(0), 256u);
  EXPECT_EQ(stream->blockSize(1), 2048u);
  EXPECT_EQ(track->m_codecId, "A_VORBIS/OGG");
  EXPECT_EQ(track->m_sampleRate, 48000);
  EXPECT_EQ(track->m_channels, 6);
  EXPECT_EQ(track->m_bitsPerSample, 16);
  EXPECT_EQ(track->m_avgBytesPerSec, 0x1FFFFFFF);
  EXPECT_EQ(stream->granuleToTime(48000), 10000000);
  EXPECT_EQ(stream->granuleToTime(-1), -208);
  // Large positions are held to the 64-bit range.
  EXPECT_EQ(stream->granuleToTime(INT64_MAX), INT64_MAX);
}

struct ModeCase {
  const char* name;
  Bytes packet;
  std::vector<bool> modes;
};

std::vector<ModeCase> modeCases() {
  std::vector<ModeCase> cases = {
      {"two_modes", oggtest::setupHeader({false, true}), {false, true}},
      {"one_mode", oggtest::setupHeader({true}), {true}},
      {"five_modes", oggtest::setupHeader({false, true, true, false, true}),
       {false, true, true, false, true}},
  };
  // Zero bits below the mode count look like one more record: the mode
  // count field below the real records tells them apart.
  Bytes zeros = aktest::ByteWriter().u8(5).text("vorbis").fill(12, 0).take();
  oggtest::LsbBitWriter bits;
  bits.bits(6, 1);
  for (bool flag : {false, true}) bits.bits(1, flag).bits(16, 0).bits(16, 0).bits(8, 0);
  bits.bits(1, 1);
  aktest::append(&zeros, bits.bytes());
  cases.push_back({"zero_bits_before_the_count", zeros, {false, true}});
  // The framing bit alone in the last byte (0x01).
  Bytes aligned = oggtest::setupHeader({false, true});
  cases.push_back({"framing_bit_in_last_byte", aligned, {false, true}});
  cases.push_back({"no_set_bit", Bytes(20, 0), {}});
  return cases;
}

class VorbisModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VorbisModeTest, ReadsTheModesFromTheEnd) {
  const ModeCase& c = GetParam();
  EXPECT_EQ(CVorbisStream::parseModes(c.packet.data(), c.packet.size()), c.modes);
}

AKTEST_NAMED_CASES(Setup, VorbisModeTest, modeCases());

TEST(VorbisBitReaderTest, ReadsForwardAndBackWithinThePacket) {
  const uint8_t bytes[] = {0xB4, 0x01};  // 1011 0100, 0000 0001
  CVorbisBitReader reader(bytes, 2);
  EXPECT_EQ(reader.read(3), 4u);
  reader.m_position = 2;
  EXPECT_EQ(reader.read(4), 0xDu);
  reader.m_position = 16;
  EXPECT_EQ(reader.read(-8), 1u);
  EXPECT_EQ(reader.read(-16), 0x01B4u);
  EXPECT_EQ(reader.read(-17), 0u);
  EXPECT_EQ(reader.read(1), 0u);
  reader.m_position = 8;
  EXPECT_EQ(reader.read(8), 1u);
  EXPECT_EQ(reader.read(9), 0u);
}

// A Vorbis stream of two modes (256 and 2048 samples) fed its headers.
scoped_refptr<CVorbisStream> readyStream(scoped_refptr<CAudioTrack>* track,
                                         oggtest::VorbisFileBuilder* file) {
  file->headers();
  *track = new CAudioTrack(1);
  const Bytes id = oggtest::identificationHeader(44100, 2);
  scoped_refptr<CVorbisStream> stream = CVorbisStream::create(id.data(), id.size(), track->get());
  return stream;
}

// The pages of a file as the container reads them.
std::vector<std::unique_ptr<COggPage>> pagesOf(const oggtest::VorbisFileBuilder& file) {
  std::vector<std::unique_ptr<COggPage>> pages;
  for (size_t start : file.pageStarts()) pages.push_back(pageFrom(file.bytes().data() + start));
  return pages;
}

TEST(VorbisStreamTest, HeadersBecomeCodecPrivateDataWith32BitLengths) {
  oggtest::VorbisFileBuilder file;
  file.headers(70000);
  scoped_refptr<CAudioTrack> track = new CAudioTrack(1);
  const Bytes id = oggtest::identificationHeader(44100, 2);
  scoped_refptr<CVorbisStream> stream = CVorbisStream::create(id.data(), id.size(), track.get());
  std::vector<std::unique_ptr<COggPage>> pages = pagesOf(file);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_FALSE(stream->isReady()) << i;
    stream->processPage(*pages[i]);
  }
  ASSERT_TRUE(stream->isReady());
  EXPECT_EQ(stream->modeBlockFlags(), (std::vector<bool>{false, true}));
  stream->setupTrack(track.get());
  const Bytes comment = oggtest::commentHeader(70000);
  const Bytes setup = oggtest::setupHeader({false, true});
  ASSERT_EQ(track->m_codecPrivate.m_size, static_cast<int>(12 + id.size() + comment.size() + setup.size()));
  ASSERT_EQ(track->m_mediaTypes.size(), 2u);
  const CMediaType& type = *track->m_mediaTypes[0];
  ASSERT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_Vorbis2));
  VORBISFORMAT2 format;
  std::memcpy(&format, type.Format(), sizeof(format));
  EXPECT_EQ(format.HeaderSize[0], id.size());
  EXPECT_EQ(format.HeaderSize[1], comment.size());
  EXPECT_EQ(format.HeaderSize[2], setup.size());
  EXPECT_EQ(std::memcmp(type.Format() + 24 + id.size(), comment.data(), comment.size()), 0);
}

TEST(VorbisStreamTest, AudioPacketsAreTimedFromBlockSizes) {
  oggtest::VorbisFileBuilder file;
  scoped_refptr<CAudioTrack> track;
  scoped_refptr<CVorbisStream> stream = readyStream(&track, &file);
  // Short, long, long on one page; long, short, long and a last page that
  // cuts the last packet short.
  file.audioPage({0, 1, 1}).audioPage({1, 0, 1});
  const int64_t end = file.position() + 2048 - 100;
  file.audioPage({1, 1}, kLast, end);
  std::vector<std::unique_ptr<COggPage>> pages = pagesOf(file);
  std::vector<MediaPacketPtr> audio;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i < 2) {
      stream->processPage(*pages[i]);
      continue;
    }
    stream->addPage(*pages[i]);
    while (MediaPacketPtr p = stream->popPacket()) audio.push_back(p);
  }
  const std::vector<int64_t>& ends = file.packetEnds();
  ASSERT_EQ(audio.size(), ends.size());
  int64_t start = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    const int64_t stop = std::min(ends[i], end);
    EXPECT_EQ(audio[i]->m_start, stream->granuleToTime(start)) << i;
    EXPECT_EQ(audio[i]->m_stop, stream->granuleToTime(stop)) << i;
    EXPECT_TRUE(audio[i]->m_syncPoint);
    start = stop;
  }
  // The first audio packet decodes to nothing; a long block after a short
  // one to (256 + 2048) / 4 samples.
  EXPECT_EQ(ends[0], 0);
  EXPECT_EQ(ends[1], 576);
}

TEST(VorbisStreamTest, HeaderPacketsKeepTheTime) {
  oggtest::VorbisFileBuilder file;
  scoped_refptr<CAudioTrack> track;
  scoped_refptr<CVorbisStream> stream = readyStream(&track, &file);
  for (const auto& page : pagesOf(file)) stream->processPage(*page);
  int64_t samples = -1;
  MediaPacketPtr packet;
  const Bytes longPacket = oggtest::audioPacket(1, 1);
  const auto* longBytes = reinterpret_cast<const signed char*>(longPacket.data());
  const int longSize = static_cast<int>(longPacket.size());
  // The first audio packet yields nothing; the next long one 1,024.
  ASSERT_EQ(stream->makePacket(&packet, longBytes, longSize, 1, &samples), 0);
  EXPECT_EQ(samples, 0);
  ASSERT_EQ(stream->makePacket(&packet, longBytes, longSize, 1, &samples), 0);
  EXPECT_EQ(samples, 1024);
  // A header packet adds nothing, and is not made when headers are not
  // delivered.
  const Bytes comment = oggtest::commentHeader();
  const auto* commentBytes = reinterpret_cast<const signed char*>(comment.data());
  const int commentSize = static_cast<int>(comment.size());
  EXPECT_EQ(stream->makePacket(&packet, commentBytes, commentSize, 1, &samples), 0);
  EXPECT_EQ(samples, 0);
  stream->setHeaderDelivery(false);
  EXPECT_NE(stream->makePacket(&packet, commentBytes, commentSize, 1, &samples), 0);
  // After a reset (a seek) the decoder starts afresh: nothing again.
  stream->reset();
  ASSERT_EQ(stream->makePacket(&packet, longBytes, longSize, 1, &samples), 0);
  EXPECT_EQ(samples, 0);
}

TEST(VorbisStreamTest, AModeNumberPastTheModesYieldsNothing) {
  scoped_refptr<CAudioTrack> track = new CAudioTrack(1);
  const Bytes id = oggtest::identificationHeader(44100, 2);
  scoped_refptr<CVorbisStream> stream = CVorbisStream::create(id.data(), id.size(), track.get());
  oggtest::Page spec = oggtest::packetPage(1, 0, 0, kFirst,
                                           {id, oggtest::commentHeader(), oggtest::setupHeader({false, true, true})});
  stream->processPage(*makePage(spec));
  ASSERT_EQ(stream->modeBlockFlags().size(), 3u);
  int64_t samples = -1;
  MediaPacketPtr packet;
  for (int mode : {1, 3, 2}) {
    const Bytes p = oggtest::audioPacket(mode, 2);
    stream->makePacket(&packet, reinterpret_cast<const signed char*>(p.data()), static_cast<int>(p.size()), 1,
                       &samples);
  }
  // Mode 3 was refused: the long block after the long one gives 1,024.
  EXPECT_EQ(samples, 1024);
}

}  // namespace
