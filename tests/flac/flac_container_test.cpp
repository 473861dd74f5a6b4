// The FLAC container over hand-made streams: the result line and ID3v2 tag
// in front, STREAMINFO and its refusals, the seek table, packet stamping,
// damaged frames, and seeking by the table and by interpolation.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "splitters/flac/flac_container.h"
#include "tests/support/container_harness.h"
#include "tests/flac/flac_test_support.h"

namespace {

using flactest::Bytes;
using flactest::FrameSpec;
using flactest::SeekPoint;
using flactest::StreamInfo;

// The quotient is truncated, so a multiple of it can fall a unit short of the real frame start:
// ten times 928,798 is 9,287,980, while frame 10 starts at 9,287,981.
const int64_t kFrame4096 = 4096LL * 10000000 / 44100;  // 928,798 units

// A container over the host's source for `bytes`, opened.
class Opened {
 public:
  explicit Opened(const Bytes& bytes) : m_container(bytes) { m_opened = m_container->open(); }
  bool opened() const { return m_opened; }
  CFlacContainer* operator->() { return &*m_container; }

  bool tracks(TrackList* list) { return m_container->getTracks(*list); }
  // Null means that there was not exactly one track. The list is kept in m_tracks so that the raw
  // pointer stays valid until the next call replaces it. Listing the tracks is also where a bad
  // STREAMINFO is refused, so tests call this before they read or seek.
  CAudioTrack* track() {
    m_tracks = aktest::tracksOf(*m_container);
    return m_tracks.size() == 1 ? static_cast<CAudioTrack*>(m_tracks[0].get()) : nullptr;
  }
  // Every packet from the current position to the end of the data;
  // *ended says whether the reading ended without a failure.
  MediaPacketList readAll(bool* ended = nullptr) {
    MediaPacketList all, batch;
    // The loop ends in two ways: readPackets fails and leaves ok false, or it succeeds with an
    // empty batch at the end of the data. A batch that comes with a failure is not added.
    bool ok;
    while ((ok = m_container->readPackets(batch)) && !batch.empty()) all.splice(all.end(), batch);
    if (ended) *ended = ok;
    return all;
  }

 private:
  aktest::ContainerUnderTest<CFlacContainer> m_container;
  bool m_opened = false;
  TrackList m_tracks;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The four size bytes are written as given and not worked out from `body`, so a test can make the
// declared and the real length disagree. A proper size uses seven bits per byte: 2 and 1 in the
// last two bytes mean 2 * 128 + 1 = 257.
Bytes id3Tag(BYTE s0, BYTE s1, BYTE s2, BYTE s3, size_t body) {
  Bytes tag = {'I', 'D', '3', 4, 0, 0, s0, s1, s2, s3};
  tag.insert(tag.end(), body, 0x00);
  return tag;
}

// Ten frames of 4096 samples are announced, however many frames a test then writes.
const StreamInfo kInfo = [] {
  StreamInfo i;
  i.totalSamples = 40960;
  return i;
}();

TEST(FlacContainerTest, ResultLinePrefix) {
  const Bytes stream = flactest::constantStream(kInfo, 3);
  Opened c(cat({text("<RESULT>0</RESULT>\r\n"), stream}));
  ASSERT_TRUE(c.opened());
  CAudioTrack* track = c.track();
  ASSERT_NE(track, nullptr);
  // These 42 bytes are the 4-byte marker, a 4-byte block header and 34 bytes of STREAMINFO. The
  // top bit of byte 4 is the last-block flag, set because no other block follows in the codec
  // private.
  Bytes expected(stream.begin(), stream.begin() + 42);
  expected[4] |= 0x80;
  ASSERT_EQ(track->m_codecPrivate.size(), 42);
  EXPECT_EQ(Bytes(track->m_codecPrivate.data(), track->m_codecPrivate.data() + 42), expected);
}

TEST(FlacContainerTest, Id3v2TagInFront) {
  const Bytes stream = flactest::constantStream(kInfo, 3);
  // A tag takes its 10-byte header plus the declared size. With 257 bytes the stream starts at
  // 267, and behind the marker (4) and the STREAMINFO block (38) the frames start at 309. The size
  // bytes 0x7F, 0x7F declare 127 * 128 + 127 = 16,383 bytes, more than the file holds. The byte
  // 0x82 has its top bit set, which a syncsafe size does not allow.
  const struct {
    const char* name;
    Bytes bytes;
    bool opens;
    int64_t firstFrame;
  } cases[] = {
      {"syncsafe_257", cat({id3Tag(0, 0, 2, 1, 257), stream}), true, 267 + 4 + 38},
      {"size_byte_with_top_bit", cat({id3Tag(0, 0, 0x82, 1, 257), stream}), false, 0},
      {"tag_reaching_the_end", cat({id3Tag(0, 0, 2, 1, 257)}), false, 0},
      {"tag_passing_the_end", cat({id3Tag(0, 0, 0x7F, 0x7F, 10), stream}), false, 0},
      {"no_tag", stream, true, 42},
      {"not_flac", text("RIFF....WAVEfmt and some more bytes"), false, 0},
      {"too_short", text("fLaC"), false, 0},
  };
  for (const auto& c : cases) {
    Opened o(c.bytes);
    EXPECT_EQ(o.opened(), c.opens) << c.name;
    if (!c.opens) continue;
    ASSERT_NE(o.track(), nullptr) << c.name;
    EXPECT_EQ(o->firstFramePosition(), c.firstFrame) << c.name;
  }
}

TEST(FlacContainerTest, StreamInfoTrack) {
  const Bytes picture = flactest::metadataBlock(6, true, Bytes(5000, 0xAB));
  Opened c(flactest::constantStream(kInfo, 3, picture));
  ASSERT_TRUE(c.opened());
  CAudioTrack* track = c.track();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->m_sampleRate, 44100);
  EXPECT_EQ(track->m_channels, 2);
  EXPECT_EQ(track->m_bitsPerSample, 16);
  EXPECT_EQ(track->m_blockAlign, 32);  // a bit count
  EXPECT_EQ(track->m_codecId, "A_FLAC");
  // The file holds 0x00 (more blocks follow); the codec private marks it last.
  EXPECT_EQ(static_cast<BYTE>(track->m_codecPrivate.data()[4]), 0x80);
  EXPECT_EQ(c->firstFramePosition(), 42 + 4 + 5000);
  EXPECT_EQ(c->m_duration, 40960LL * 10000000 / 44100);
  ASSERT_EQ(track->m_mediaTypes.size(), 2u);
  EXPECT_EQ(track->m_mediaTypes[0]->FormatLength(), 60u);
}

TEST(FlacContainerTest, ByteRateCountsOnlyTheFrames) {
  StreamInfo info = kInfo;
  info.totalSamples = 441000;
  const Bytes art = flactest::metadataBlock(6, true, Bytes(70000, 0x55));
  Bytes file = flactest::constantStream(info, 1, art);
  const size_t firstFrame = 42 + 4 + 70000;
  // Padding puts exactly 1,000,000 bytes behind the metadata. 441,000 samples last 10 seconds,
  // which makes 100,000 bytes per second; counting the 70,046 bytes in front as well would give
  // 107,004.
  file.resize(firstFrame + 1000000, 0x00);
  Opened c(file);
  ASSERT_TRUE(c.opened());
  CAudioTrack* track = c.track();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(c->m_duration, 100000000);
  EXPECT_EQ(track->m_avgBytesPerSec, 100000);
}

TEST(FlacContainerTest, UnknownTotalPlaysToTheEnd) {
  StreamInfo info = kInfo;
  info.totalSamples = 0;
  Opened c(flactest::constantStream(info, 5));
  ASSERT_TRUE(c.opened());
  CAudioTrack* track = c.track();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(c->m_duration, std::numeric_limits<REFERENCE_TIME>::max());
  EXPECT_EQ(track->m_avgBytesPerSec, 0);
  ASSERT_TRUE(c->seek(0));
  EXPECT_EQ(c.readAll().size(), 5u);
  // Without a total the search still finds the frame that starts at a time.
  ASSERT_TRUE(c->seek(3 * kFrame4096 + 1));
  const MediaPacketList rest = c.readAll();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest.front()->m_start, 3 * 4096LL * 10000000 / 44100);
}

TEST(FlacContainerTest, StreamInfoRefusals) {
  const Bytes frames = flactest::constantFrame(FrameSpec());
  auto with = [&](StreamInfo info) {
    return cat({text("fLaC"), flactest::streamInfoBlock(info, true), frames});
  };
  StreamInfo minBelow16 = kInfo, maxBelowMin = kInfo, rate0 = kInfo;
  minBelow16.minBlockSize = 15;
  maxBelowMin.maxBlockSize = 1000;
  rate0.sampleRate = 0;
  // Byte 3 is the low byte of the 24-bit block length. One byte is appended to match, so the block
  // agrees with its own header and differs from a proper STREAMINFO just by being 35 bytes long
  // instead of 34.
  Bytes longBlock = flactest::streamInfoBlock(kInfo, true);
  longBlock[3] = 35;
  longBlock.push_back(0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"min_block_15", with(minBelow16)},
      {"max_below_min", with(maxBelowMin)},
      {"rate_0", with(rate0)},
      {"length_35", cat({text("fLaC"), longBlock, frames})},
      {"not_first",
       cat({text("fLaC"), flactest::metadataBlock(1, false, Bytes(4)),
            flactest::streamInfoBlock(kInfo, true), frames})},
      {"invalid_block_type_127",
       cat({text("fLaC"), flactest::streamInfoBlock(kInfo, false),
            flactest::metadataBlock(127, true, Bytes(4)), frames})},
      {"no_frames_behind_a_cut_block",
       cat({text("fLaC"), flactest::streamInfoBlock(kInfo, false),
            Bytes{0x81, 0x00, 0x10, 0x00}})},
  };
  // These files begin with the marker, so open() accepts them. The blocks are examined when the
  // tracks are listed, and the refusal shows there.
  for (const auto& c : cases) {
    Opened o(c.bytes);
    ASSERT_TRUE(o.opened()) << c.name;
    TrackList tracks;
    EXPECT_FALSE(o.tracks(&tracks)) << c.name;
  }
  // Reserved block types are walked over.
  Opened reserved(flactest::constantStream(
      kInfo, 2, flactest::metadataBlock(10, true, Bytes(33, 0x01))));
  ASSERT_NE(reserved.track(), nullptr);
  EXPECT_EQ(reserved->firstFramePosition(), 42 + 4 + 33);
}

struct SeekTableCase {
  const char* name;
  Bytes block;
  size_t points;
};

TEST(FlacContainerTest, SeekTables) {
  const std::vector<SeekPoint> three = {{0, 0, 4096}, {8192, 30, 4096}, {20480, 75, 4096}};
  // A sample number with all 64 bits set marks a placeholder. Two of them at the end are left out
  // and the two real points remain, but one in front of a real point costs the whole table.
  const SeekPoint placeholder = {~uint64_t(0), 0, 0};
  // A seek point takes 18 bytes, so 35 bytes are one point and 17 bytes over.
  Bytes short35 = flactest::metadataBlock(3, true, Bytes(35, 0));
  const SeekTableCase cases[] = {
      {"three_points", flactest::seekTableBlock(three, true), 3},
      {"35_bytes", short35, 0},
      {"repeated_sample", flactest::seekTableBlock({{0, 0, 1}, {0, 15, 1}}, true), 0},
      {"descending", flactest::seekTableBlock({{8192, 0, 1}, {4096, 15, 1}}, true), 0},
      {"two_placeholders_at_the_end",
       flactest::seekTableBlock({three[0], three[1], placeholder, placeholder}, true), 2},
      {"placeholder_then_point",
       flactest::seekTableBlock({three[0], placeholder, three[2]}, true), 0},
  };
  for (const SeekTableCase& c : cases) {
    Opened o(flactest::constantStream(kInfo, 10, c.block));
    ASSERT_NE(o.track(), nullptr) << c.name;
    o->prepareSeeking();
    EXPECT_EQ(o->seekPoints().size(), c.points) << c.name;
  }
}

TEST(FlacContainerTest, PacketsAreStampedFromTheirHeaders) {
  // Twelve frames follow a header that announces ten, and twelve packets are expected: reading
  // runs to the end of the data, not to the announced total.
  Opened c(flactest::constantStream(kInfo, 12));
  ASSERT_NE(c.track(), nullptr);
  ASSERT_TRUE(c->seek(0));
  bool ended = false;
  const MediaPacketList packets = c.readAll(&ended);
  EXPECT_TRUE(ended);  // the end of the data is no failure
  ASSERT_EQ(packets.size(), 12u);
  const Bytes frame0 = flactest::constantFrame(FrameSpec());
  const MediaPacketPtr& first = packets.front();
  EXPECT_EQ(first->m_data.size(), static_cast<int>(frame0.size()));
  EXPECT_TRUE(first->m_syncPoint);
  EXPECT_FALSE(first->m_discontinuity);
  EXPECT_EQ(first->m_streamId, 1);
  auto tenth = std::next(packets.begin(), 10);
  // Frame 10: the two quotients are truncated separately.
  EXPECT_EQ((*tenth)->m_start, 9287981);
  // The start is 9,287,981.86 units and the length 928,798.19. Cutting both before adding gives
  // 10,216,779, while a single quotient for sample 45,056 would give 10,216,780.
  EXPECT_EQ((*tenth)->m_stop, 10216779);
  MediaPacketList none;
  EXPECT_TRUE(c->readPackets(none));
  EXPECT_TRUE(none.empty());
}

TEST(FlacContainerTest, FixedFrameInAVariableStream) {
  StreamInfo variable = kInfo;
  // A minimum that differs from the maximum announces variable block sizes, while the frames keep
  // the fixed-size strategy in their headers. That contradiction makes them unacceptable.
  variable.minBlockSize = 1024;
  Opened c(flactest::constantStream(variable, 4));
  ASSERT_NE(c.track(), nullptr);
  // Reading ends at the first frame; a seek searches past every one.
  MediaPacketList packets;
  EXPECT_FALSE(c->readNextPackets(packets));
  EXPECT_FALSE(c->seek(0));
}

TEST(FlacContainerTest, DamagedFramesDoNotEndTheStream) {
  Bytes file = flactest::constantStream(kInfo, 6);
  const size_t frameSize = flactest::constantFrame(FrameSpec()).size();
  // The frames have equal sizes because their values are constant and their small frame numbers
  // take one byte. Bytes 0 to 5 of a frame are its header, with the CRC-8 last, so byte 6 is the
  // first subframe header, where 0x04 selects the reserved type 000010.
  const size_t frame2 = 42 + 2 * frameSize, frame4 = 42 + 4 * frameSize;
  // Frame 2: a reserved subframe type (the walk fails, CRC-8 holds).
  file[frame2 + 6] |= 0x04;
  // Frame 4: a broken header CRC, so its sync is searched past.
  file[frame4 + 5] ^= 0xFF;
  Opened c(file);
  ASSERT_NE(c.track(), nullptr);
  ASSERT_TRUE(c->seek(0));
  const MediaPacketList packets = c.readAll();
  std::vector<int64_t> starts;
  for (const MediaPacketPtr& p : packets) starts.push_back(p->m_start / kFrame4096);
  // Frame 2 goes out whole for the decoder to refuse; frame 4 is gone.
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 1, 2, 3, 5}));
  auto second = std::next(packets.begin(), 2);
  EXPECT_EQ((*second)->m_data.size(), static_cast<int>(frameSize));
}

TEST(FlacContainerTest, Seeking) {
  const int frames = 40;
  StreamInfo info = kInfo;
  info.totalSamples = 4096 * frames;
  const uint64_t frameSize = flactest::constantFrame(FrameSpec()).size();
  const Bytes table =
      flactest::seekTableBlock({{0, 0, 4096}, {4096 * 20, 20 * frameSize, 4096}}, true);
  // The same times are sought without a table and with one that has points for frames 0 and 20;
  // both ways must arrive at the same frames.
  for (bool withTable : {false, true}) {
    Opened c(flactest::constantStream(info, frames, withTable ? table : Bytes()));
    ASSERT_NE(c.track(), nullptr);
    c->prepareSeeking();
    ASSERT_EQ(c->seekPoints().size(), withTable ? 2u : 0u);
    c->m_prereadTarget = 0;
    for (int frame : {0, 1, 19, 20, 21, 38, 39}) {
      // Five units behind the start of the frame, so the seek must go back to the frame that
      // contains the time. The frames chosen lie at both ends of the file and around the second
      // table point.
      const REFERENCE_TIME t = frame * 4096LL * 10000000 / 44100 + 5;
      ASSERT_TRUE(c->seek(t)) << frame << " table " << withTable;
      MediaPacketList packets;
      ASSERT_TRUE(c->readPackets(packets));
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(packets.front()->m_start, frame * 4096LL * 10000000 / 44100)
          << frame << " table " << withTable;
    }
    // Times outside the stream are refused. It ends at 37,151,927 units, so one unit more is
    // already too late. The largest time would overflow 64 bits if it were multiplied by the
    // sample rate.
    EXPECT_FALSE(c->seek(-1));
    EXPECT_FALSE(c->seek(frames * 4096LL * 10000000 / 44100 + 1));
    EXPECT_FALSE(c->seek(std::numeric_limits<REFERENCE_TIME>::max()));
  }
}

TEST(FlacContainerTest, SeekIntoALongLastFrame) {
  // The last frame holds 65,535 verbatim samples, so a probe for a time in
  // it lands behind its header.
  StreamInfo info = kInfo;
  info.minBlockSize = info.maxBlockSize = 65535;
  info.channels = 1;
  info.totalSamples = 2 * 65535;
  Bytes file = cat({text("fLaC"), flactest::streamInfoBlock(info, true)});
  for (int f = 0; f < 2; ++f) {
    flactest::BitWriter w;
    w.bits(16, 0xFFF8).bits(4, 7).bits(4, 9).bits(4, 0).bits(3, 4).bits(1, 0).bits(8, static_cast<uint64_t>(f));
    w.bits(16, 65534);
    Bytes head = w.bytes();
    // The CRC-8 covers the header bytes before it, and the CRC-16 further down covers the whole
    // frame with this byte included, so the order of the two is fixed.
    w.bits(8, flactest::crc8(head, 0, head.size()));
    w.bits(8, 0x02);  // verbatim
    // The mask keeps both bytes of a sample at 0x7F or below, so the sample data holds no 0xFF
    // that could begin a false sync code.
    for (int i = 0; i < 65535; ++i) w.bits(16, static_cast<uint64_t>(i & 0x7F7F));
    Bytes frame = w.bytes();
    const uint16_t crc = flactest::crc16(frame, 0, frame.size());
    frame.push_back(static_cast<BYTE>(crc >> 8));
    frame.push_back(static_cast<BYTE>(crc));
    file.insert(file.end(), frame.begin(), frame.end());
  }
  Opened c(file);
  ASSERT_NE(c.track(), nullptr);
  c->m_prereadTarget = 0;
  // Sample 125,535 lies 60,000 samples into the second frame, so the packet expected below starts
  // well before the time sought.
  const REFERENCE_TIME inLast = (65535LL + 60000) * 10000000 / 44100;
  ASSERT_TRUE(c->seek(inLast));
  MediaPacketList packets;
  ASSERT_TRUE(c->readPackets(packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.front()->m_start, 65535LL * 10000000 / 44100);
}

}  // namespace
