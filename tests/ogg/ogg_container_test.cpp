// The Ogg container and splitter on hand-made files: the header scan and
// its tracks, the duration, seeking with nothing lost, chained files, the
// headers a Vorbis2 connection gets after each new segment, and the pins'
// audio information.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/class_list.h"
#include "framework/media_time.h"
#include "framework/media_types.h"
#include "splitters/ogg/ogg_container.h"
#include "splitters/ogg/ogg_page.h"
#include "splitters/ogg/ogg_splitter.h"
#include "tests/ogg/ogg_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"

namespace {

using aktest::Bytes;
using oggtest::kContinued;
using oggtest::kFirst;
using oggtest::kLast;

// Feeds files made by the builder to COggContainer directly, or to a whole graph that ends in a
// capturing renderer or a faulting sink. Expected packet counts, times and durations mostly come
// from the builder's own records, so a change to how it counts samples shifts what these tests
// demand. Container tests go through open, tracks, seek and read in that order; readFrom joins the
// last two and returns plain copies that can be compared. CapturedPlayback does the matching work
// for graphs, connecting the splitter with a chosen type and recording what arrives.
const aktest::FilterMaker kOggSplitter{classInfo(kOggSplitterRow).text,
                                       COggSplitterFilter::CreateInstance};

// A stream of `pages` audio pages of `perPage` packets, modes alternating
// in runs, the last page flagged as the last.
oggtest::VorbisFileBuilder longFile(int pages, int perPage = 20, uint32_t serial = 0x1234) {
  oggtest::VorbisFileBuilder file(serial);
  file.headers();
  for (int p = 0; p < pages; ++p) {
    std::vector<int> modes;
    // Runs of three, with the starting mode changing from page to page: page 0 begins 0, 0, 0, 1,
    // 1, 1 and page 1 begins 1, 1, 1, 0, 0, 0. This brings in all four pairings of short and long
    // neighbours, which differ in duration.
    for (int i = 0; i < perPage; ++i) modes.push_back((i / 3 + p) % 2);
    file.audioPage(modes, p + 1 == pages ? kLast : 0);
  }
  return file;
}

// A packet's times and data by value, so that two passes over a file can be compared after the
// packets themselves are gone.
struct Read {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  Bytes bytes;
  bool operator==(const Read& o) const {
    return start == o.start && stop == o.stop && bytes == o.bytes;
  }
};

std::vector<Read> reads(const MediaPacketList& packets) {
  std::vector<Read> out;
  for (const MediaPacketPtr& p : packets) out.push_back({p->m_start, p->m_stop, aktest::packetBytes(*p)});
  return out;
}

// Every packet after seek(t), through readPackets as the splitter reads.
std::vector<Read> readFrom(COggContainer& container, REFERENCE_TIME t) {
  // The seek has to succeed for each time the tests pass in, including one before 0 and one past
  // the end; what differs is which packets follow.
  EXPECT_TRUE(container.seek(t));
  return reads(aktest::readAllPackets(container));
}

TEST(OggContainerTest, OneStreamGivesOneTrackWithItsHeaders) {
  const oggtest::VorbisFileBuilder file = longFile(3);
  aktest::ContainerUnderTest<COggContainer> c(file.bytes());
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->m_id, 1);
  // The order matters further down, where type 0 stands for Vorbis2 and type 1 for Vorbis.
  ASSERT_EQ(tracks[0]->m_mediaTypes.size(), 2u);
  EXPECT_TRUE(IsEqualGUID(*tracks[0]->m_mediaTypes[0]->Subtype(), MEDIASUBTYPE_Vorbis2));
  EXPECT_TRUE(IsEqualGUID(*tracks[0]->m_mediaTypes[1]->Subtype(), MEDIASUBTYPE_Vorbis));
  EXPECT_EQ(c->m_duration, file.position() * 10000000 / 44100);
  // A second call gives the same track.
  EXPECT_EQ(aktest::tracksOf(*c)[0].get(), tracks[0].get());
}

// `typesOfFirst` is compared when there is a track at all. With `tracks` at 0, getTracks itself is
// expected to return false.
struct ScanCase {
  const char* name;
  Bytes file;
  size_t tracks;
  size_t typesOfFirst;
};

Bytes pages(const std::vector<oggtest::Page>& list) {
  Bytes out;
  for (const oggtest::Page& p : list) aktest::append(&out, oggtest::pageBytes(p));
  return out;
}

std::vector<ScanCase> scanCases() {
  const Bytes id = oggtest::identificationHeader(44100, 2);
  const Bytes comment = oggtest::commentHeader();
  const Bytes setup = oggtest::setupHeader({false, true});
  const Bytes audio = oggtest::audioPacket(0, 1);
  // The smallest complete stream: identification alone on its first page, the other two headers on
  // the second, then two short audio packets. Those end at sample (256 + 256) / 4 = 128, the third
  // page's granule position.
  const auto vorbisPages = [&](uint32_t serial, uint32_t first) {
    return std::vector<oggtest::Page>{oggtest::packetPage(serial, first, 0, kFirst, {id}),
                                      oggtest::packetPage(serial, first + 1, 0, 0, {comment, setup}),
                                      oggtest::packetPage(serial, first + 2, 128, 0, {audio, audio})};
  };
  std::vector<ScanCase> cases;
  {
    // A Skeleton stream's first page (its type byte 'f' is even) comes
    // first, its secondary header after the Vorbis headers.
    std::vector<oggtest::Page> list = {
        oggtest::packetPage(9, 0, 0, kFirst, {aktest::ByteWriter().text("fishead").u8(0).fill(56).take()}),
        oggtest::packetPage(1, 0, 0, kFirst, {id}),
        oggtest::packetPage(1, 1, 0, 0, {comment, setup}),
        oggtest::packetPage(9, 1, 0, 0, {aktest::ByteWriter().text("fisbone").u8(0).fill(70).take()}),
        oggtest::packetPage(9, 2, 0, kLast, {Bytes()}),
        oggtest::packetPage(1, 2, 128, 0, {audio, audio})};
    cases.push_back({"skeleton_first", pages(list), 1, 2});
  }
  {
    std::vector<oggtest::Page> list = {
        oggtest::packetPage(5, 0, 0, kFirst, {aktest::ByteWriter().u8(0x80).text("theora").fill(35).take()}),
        oggtest::packetPage(1, 0, 0, kFirst, {id}),
        oggtest::packetPage(5, 1, 0, 0, {aktest::ByteWriter().u8(0x81).text("theora").fill(20).take(),
                                         aktest::ByteWriter().u8(0x82).text("theora").fill(20).take()}),
        oggtest::packetPage(1, 1, 0, 0, {comment, setup}),
        oggtest::packetPage(5, 2, 64, 0, {Bytes(30, 0x40)}),
        oggtest::packetPage(1, 2, 128, 0, {audio, audio})};
    cases.push_back({"theora_and_vorbis", pages(list), 1, 2});
  }
  {
    std::vector<oggtest::Page> list = vorbisPages(1, 0);
    std::vector<oggtest::Page> second = vorbisPages(2, 0);
    // Both first pages lead.
    list.insert(list.begin() + 1, second[0]);
    list.insert(list.end(), second.begin() + 1, second.end());
    cases.push_back({"two_vorbis_streams", pages(list), 2, 2});
  }
  {
    // The headers never complete: the track is there without a type.
    std::vector<oggtest::Page> list = {oggtest::packetPage(1, 0, 0, kFirst, {id}),
                                       oggtest::packetPage(1, 1, 0, 0, {comment})};
    cases.push_back({"headers_never_complete", pages(list), 1, 0});
  }
  {
    // 20 of the 30 bytes: channels and rate are still there, but the packet breaks off behind the
    // maximum bitrate. The stream has to be dropped and not used with what is left.
    const Bytes shortId(id.begin(), id.begin() + 20);
    std::vector<oggtest::Page> list = vorbisPages(1, 0);
    list[0] = oggtest::packetPage(1, 0, 0, kFirst, {shortId});
    cases.push_back({"short_identification_header", pages(list), 0, 0});
  }
  {
    std::vector<oggtest::Page> list = vorbisPages(1, 0);
    // The header is complete here, but with a rate of 0 no granule position could be turned into a
    // time.
    list[0] = oggtest::packetPage(1, 0, 0, kFirst, {oggtest::identificationHeader(0, 2)});
    cases.push_back({"rate_0", pages(list), 0, 0});
  }
  {
    // An audio page of another stream before any Vorbis page ends the
    // scan (no stream is waiting for headers).
    std::vector<oggtest::Page> list = vorbisPages(1, 0);
    list.insert(list.begin(), oggtest::packetPage(7, 3, 10, 0, {Bytes(10, 0x22)}));
    cases.push_back({"data_page_first", pages(list), 0, 0});
  }
  return cases;
}

class OggScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OggScanTest, FindsTheVorbisStreams) {
  const ScanCase& c = GetParam();
  aktest::ContainerUnderTest<COggContainer> container(c.file);
  ASSERT_TRUE(container->open());
  TrackList tracks;
  // getTracks is called directly because its return value is part of the check.
  EXPECT_EQ(container->getTracks(tracks), c.tracks > 0);
  ASSERT_EQ(tracks.size(), c.tracks);
  // Ids count the tracks found, from 1, and not the streams in the file: behind a Skeleton or
  // Theora stream the Vorbis track still has id 1.
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i]->m_id, static_cast<int>(i + 1));
  if (!tracks.empty()) {
    EXPECT_EQ(tracks[0]->m_mediaTypes.size(), c.typesOfFirst);
  }
}

AKTEST_NAMED_CASES(Files, OggScanTest, scanCases());

TEST(OggContainerTest, OpensOnlyOggBytes) {
  const oggtest::VorbisFileBuilder file = longFile(1);
  Bytes notOgg = file.bytes();
  // Breaks the mark of the first page alone. The later pages still carry theirs, so opening must
  // not go looking for one further on.
  notOgg[0] = 'X';
  aktest::ContainerUnderTest<COggContainer> bad(notOgg);
  EXPECT_FALSE(bad->open());
  aktest::ContainerUnderTest<COggContainer> empty(Bytes{});
  EXPECT_FALSE(empty->open());
}

TEST(OggPageReaderTest, FindsThePatternWithinItsWindowOnly) {
  const Bytes page = oggtest::pageBytes(oggtest::packetPage(3, 0, 5, kFirst, {Bytes(40, 1)}));
  // The pattern 65,534 bytes on is found; one byte further it is not. A
  // source that fails inside the junk ends the search there.
  for (int junk : {0, 1, 4095, 4096, 65534, 65535}) {
    for (bool failing : {false, true}) {
      // Without junk there is no place inside it for the source to fail.
      if (failing && junk == 0) continue;
      // The junk repeats the first letter of "OggS", so each of its bytes looks like the start of
      // the pattern.
      Bytes bytes(static_cast<size_t>(junk), 'O');
      aktest::append(&bytes, page);
      aktest::SourceSetup setup;
      if (failing) setup.faults.failAtByte = junk / 2;
      aktest::ByteSource source(bytes, setup);
      const ContainerInput& input = source.input();
      COggPageReader reader(input.stream.get(), nullptr, input.length);
      COggPage read;
      const bool found = junk <= 65534 && !failing;
      EXPECT_EQ(reader.readPage(read, true), found) << junk << (failing ? " failing" : "");
      if (!found) continue;
      // The position is that of the page within the source, behind the junk.
      EXPECT_EQ(read.m_position, junk);
      EXPECT_EQ(read.bodySize(), 40);
      EXPECT_EQ(read.serialNumber(), 3u);
      EXPECT_EQ(read.granulePosition(), 5);
      EXPECT_TRUE(read.beginsStream());
    }
  }
}

TEST(OggContainerTest, DurationFromTheLastGranulePosition) {
  oggtest::VorbisFileBuilder file;
  // By their block sizes the five packets end at sample 3,648. The last page claims 441,000
  // instead, which is 10 seconds at 44,100 Hz, so the expected duration can come from nowhere but
  // that page.
  file.headers().audioPage({0, 1, 1}).audioPage({1, 1}, kLast, 441000);
  aktest::ContainerUnderTest<COggContainer> c(file.bytes());
  ASSERT_TRUE(c->open());
  aktest::tracksOf(*c);
  EXPECT_EQ(c->m_duration, 100000000);
}

TEST(OggContainerTest, SeekingLosesNothingAfterTheTime) {
  const oggtest::VorbisFileBuilder file = longFile(150);
  aktest::ContainerUnderTest<COggContainer> c(file.bytes());
  ASSERT_TRUE(c->open());
  aktest::tracksOf(*c);
  const std::vector<Read> all = readFrom(*c, 0);
  // The three headers, then every audio packet.
  ASSERT_EQ(all.size(), file.packetEnds().size() + 3);
  const REFERENCE_TIME duration = c->m_duration;
  ASSERT_GT(duration, 300000000);
  // One unit after the start, two places inside, 20 ms and one unit before the end, and a time
  // before the start.
  for (REFERENCE_TIME t : {REFERENCE_TIME(1), duration / 3, duration / 2 + 123457, duration - 200000,
                           duration - 1, REFERENCE_TIME(-5)}) {
    const std::vector<Read> after = readFrom(*c, t);
    // The first packet ending at or after t, and the one before it, which
    // a decoder starts from.
    size_t first = 0;
    while (first < all.size() && all[first].stop < t) ++first;
    ASSERT_LT(first, all.size()) << t;
    // If packet 10 is the first to end at or after t, reading must begin with packet 9 and return
    // all.size() - 9 packets. When the very first packet already qualifies there is none before
    // it.
    const size_t from = first > 0 ? first - 1 : 0;
    // Must come before the comparison below, which takes its length from `after` and would
    // otherwise run past the end of `all`.
    ASSERT_EQ(after.size(), all.size() - from) << t;
    EXPECT_TRUE(std::equal(after.begin(), after.end(), all.begin() + static_cast<std::ptrdiff_t>(from)))
        << t;
  }
  // Past the end nothing is left.
  EXPECT_TRUE(readFrom(*c, duration + 10000000).empty());
}

TEST(OggContainerTest, SeekToZeroEndsWhenTheHeaderPagesHaveNoGranulePosition) {
  oggtest::VorbisFileBuilder file;
  file.headers();
  Bytes bytes = file.bytes();
  // Granule position -1 on both header pages.
  for (size_t start : file.pageStarts()) {
    // The granule position lies at byte 6 of a page and the CRC at byte 22. The CRC is set to zero
    // and not worked out anew, and the packets of both pages are still expected below.
    aktest::patchLE(&bytes, start + 6, 0xFFFFFFFFFFFFFFFFull, 8);
    aktest::patchLE(&bytes, start + 22, 0, 4);
  }
  // Built with the same serial number, and cut at its third page, the first with audio. Its
  // sequence numbers go on from the two patched header pages.
  const oggtest::VorbisFileBuilder audio = longFile(40, 20, file.serial());
  Bytes rest(audio.bytes().begin() + static_cast<std::ptrdiff_t>(audio.pageStarts()[2]), audio.bytes().end());
  aktest::append(&bytes, rest);
  aktest::ContainerUnderTest<COggContainer> c(bytes);
  ASSERT_TRUE(c->open());
  aktest::tracksOf(*c);
  // A seek that goes round forever could not be reported by an expectation. The guard starts after
  // the file is opened, so it covers the seek and the reading.
  aktest::WatchdogScope watchdog(20000, "seek to 0");
  const std::vector<Read> packets = readFrom(*c, 0);
  EXPECT_EQ(packets.size(), audio.packetEnds().size() + 3);
}

TEST(OggContainerTest, ChainedFilePlaysItsFirstLink) {
  // The second link, of another serial number, fills far more than the
  // last 64 KiB; with a very long one no page near the end has a time.
  for (int secondPages : {320, 1500}) {
    // A page of the second link takes about 867 bytes: 27 of header, 60 lacing values and 60
    // packets of 13 bytes on average. 320 pages come to some 277,000 bytes and 1,500 pages to some
    // 1,300,000, one on each side of the scan limit.
    oggtest::VorbisFileBuilder first = longFile(20);
    oggtest::VorbisFileBuilder second(0x9999);
    second.headers();
    for (int p = 0; p < secondPages; ++p)
      second.audioPage(std::vector<int>(60, 1), p + 1 == secondPages ? kLast : 0);
    first.append(second.bytes());
    ASSERT_GT(second.bytes().size(), static_cast<size_t>(4 * COggContainer::kDurationWindow));
    aktest::ContainerUnderTest<COggContainer> c(first.bytes());
    ASSERT_TRUE(c->open());
    ASSERT_EQ(aktest::tracksOf(*c).size(), 1u);
    // Within the limit the search back from the end still reaches a page of the first link and
    // takes the duration from it; beyond it the duration stays unknown.
    const bool timed = second.bytes().size() < static_cast<size_t>(COggContainer::kDurationScanLimit);
    EXPECT_EQ(c->m_duration, timed ? first.position() * 10000000 / 44100 : kUnknownDuration)
        << secondPages;
    const std::vector<Read> all = readFrom(*c, 0);
    // Packets of the second link do not show up, whether or not the duration is known.
    EXPECT_EQ(all.size(), first.packetEnds().size() + 3) << secondPages;
    // Taken from the builder because m_duration is unknown for the longer file, where seeking has
    // to work as well.
    const REFERENCE_TIME half = first.position() * 10000000 / 44100 / 2;
    const std::vector<Read> after = readFrom(*c, half);
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after[0].stop, half);
    EXPECT_GE(after[1].stop, half);
    EXPECT_EQ(after.back(), all.back());
  }
}

TEST(OggContainerTest, APageHoldingOnlyTheMiddleOfAPacketIsReadThrough) {
  oggtest::VorbisFileBuilder file;
  file.headers();
  // A packet of 3 x 65,025 + 10 bytes over four pages.
  const Bytes big = oggtest::audioPacket(0, 1, 3 * 255 * 255 + 10);
  for (int p = 0; p < 4; ++p) {
    oggtest::Page page;
    page.serial = file.serial();
    page.sequence = static_cast<uint32_t>(2 + p);
    page.flags = p ? kContinued : 0;
    const size_t from = static_cast<size_t>(p) * 255 * 255;
    const size_t size = p < 3 ? 255 * 255 : 10;
    // Three pages hold 255 values of 255 and end no packet, so their granule position is -1. The
    // last holds the single value 10, which ends it; its position is 0 because a first packet
    // yields no samples.
    page.lacing.assign(p < 3 ? 255 : 1, p < 3 ? 255 : 10);
    page.granule = p < 3 ? -1 : 0;
    page.body.assign(big.begin() + static_cast<std::ptrdiff_t>(from),
                     big.begin() + static_cast<std::ptrdiff_t>(from + size));
    // Appended as raw bytes, so the builder's sequence number does not move; the pages number
    // themselves from 2, behind the two header pages.
    file.append(oggtest::pageBytes(page));
  }
  aktest::ContainerUnderTest<COggContainer> c(file.bytes());
  ASSERT_TRUE(c->open());
  aktest::tracksOf(*c);
  c->m_prereadTarget = -1;
  ASSERT_TRUE(c->seek(0));
  // The two header pages, then the four pages in one call.
  MediaPacketList batch;
  ASSERT_TRUE(c->readNextPackets(batch));
  // Emptied between the calls so that the count below covers the third call alone.
  batch.clear();
  ASSERT_TRUE(c->readNextPackets(batch));
  batch.clear();
  ASSERT_TRUE(c->readNextPackets(batch));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(aktest::packetBytes(*batch.front()), big);
}

// ---- The splitter ----

// The splitter's first output pin, connected or not, with a reference.
IPin* firstOutputPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) break;
    pin->Release();
    // A pin that is not an output is released, and clearing the pointer lets the function return
    // null when the enumeration ends without a match. Leaving by `break` keeps the reference for
    // the caller.
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

// The pin's offered type at `index`.
CMediaType offeredType(IPin* pin, int index) {
  CMediaType type;
  IEnumMediaTypes* types = nullptr;
  pin->EnumMediaTypes(&types);
  AM_MEDIA_TYPE* mt = nullptr;
  types->Skip(static_cast<ULONG>(index));
  if (types->Next(1, &mt, nullptr) == S_OK) {
    // The assignment copies the format block too, so the enumerator's structure can be freed at
    // once. An index past the last type leaves the returned type empty.
    type = *mt;
    DeleteMediaType(mt);
  }
  types->Release();
  return type;
}

// The splitter's pin connected with its `typeIndex`-th type to a renderer
// that keeps every sample.
struct CapturedPlayback {
  aktest::GraphPlayback playback;
  // Stays null when any step of the constructor fails, which is why each test checks it before
  // playing. Otherwise it holds a reference of its own next to the graph's, so the samples can
  // still be read after the graph has stopped.
  host::CRendererFilter* renderer = nullptr;
  CapturedPlayback(const Bytes& bytes, int typeIndex) : playback(bytes, kOggSplitter) {
    if (playback.connectSource() != S_OK) return;
    IPin* pin = firstOutputPin(playback.splitter());
    if (!pin) return;
    const CMediaType type = offeredType(pin, typeIndex);
    renderer = host::CRendererFilter::Create(true);
    playback.graph()->AddFilter(renderer, L"capture");
    if (playback.graph()->connect(pin, renderer->pin(), &type) != S_OK) {
      renderer->Release();
      renderer = nullptr;
    }
    pin->Release();
  }
  ~CapturedPlayback() {
    // Stopping comes first, so that nothing is being delivered any more when the renderer is let
    // go.
    playback.graph()->stop();
    if (renderer) renderer->Release();
  }
  bool play() {
    if (FAILED(playback.graph()->run())) return false;
    // True means that the end of the stream arrived within the time allowed. The graph is stopped
    // in either case, so the samples no longer change when they are read.
    const bool done = playback.graph()->waitForCompletion(20000) == EC_COMPLETE;
    playback.graph()->stop();
    return done;
  }
  // The first byte of every sample received.
  std::vector<int> types() const {
    std::vector<int> out;
    const std::vector<BYTE> bytes = renderer->pcm();
    // The renderer keeps all data in one block, and each sample records its offset into it. An
    // empty sample has no first byte and becomes -1.
    for (const host::ReceivedSample& s : renderer->samples())
      out.push_back(s.length > 0 ? bytes[s.offset] : -1);
    return out;
  }
};

// Vorbis header packets start with 1, 3 or 5 and audio packets with an even byte, so the lowest
// bit tells them apart. This counts the run at the front and headerCount counts them all; when
// both give 3, the headers came once and ahead of the audio.
int headersAtStart(const std::vector<int>& types) {
  int n = 0;
  while (n < static_cast<int>(types.size()) && (types[static_cast<size_t>(n)] & 1)) ++n;
  return n;
}

int headerCount(const std::vector<int>& types) {
  int n = 0;
  for (int t : types) n += t & 1;
  return n;
}

TEST(OggSplitterTest, Vorbis2ConnectionGetsTheHeadersOnceAfterEachNewSegment) {
  const oggtest::VorbisFileBuilder file = longFile(30);
  CapturedPlayback vorbis2(file.bytes(), 0);
  ASSERT_TRUE(vorbis2.renderer);
  ASSERT_TRUE(vorbis2.play());
  std::vector<int> types = vorbis2.types();
  EXPECT_EQ(headersAtStart(types), 3);
  // The headers are also the first packets of the file. A pin that sent its own set and passed
  // those on as well would show 6 here.
  EXPECT_EQ(headerCount(types), 3);
  EXPECT_EQ(types.size(), file.packetEnds().size() + 3);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{1, 3, 5}));

}

TEST(OggSplitterTest, Vorbis2ConnectionGetsTheHeadersAheadOfASegmentAfterASeek) {
  const oggtest::VorbisFileBuilder file = longFile(30);
  CapturedPlayback vorbis2(file.bytes(), 0);
  ASSERT_TRUE(vorbis2.renderer);
  ASSERT_TRUE(vorbis2.playback.seek(10000000));
  ASSERT_TRUE(vorbis2.play());
  const std::vector<int> types = vorbis2.types();
  EXPECT_EQ(headersAtStart(types), 3);
  EXPECT_EQ(headerCount(types), 3);
  const std::vector<host::ReceivedSample> samples = vorbis2.renderer->samples();
  ASSERT_GT(samples.size(), 5u);
  // Times are the segment's: the headers' before it, the audio from about
  // its start.
  EXPECT_LT(samples[0].start, 0);
  // Samples 0 to 2 are the headers. Sample 3 is the packet before the seek time, which the decoder
  // needs to start from, and sample 4 is the first to end at or after it.
  EXPECT_LT(samples[3].start, 0);
  EXPECT_GE(samples[4].stop, 0);
}

TEST(OggSplitterTest, VorbisConnectionGetsTheHeaderPacketsFromTheFile) {
  const oggtest::VorbisFileBuilder file = longFile(10);
  // Type 1 is the plain Vorbis type. The counts have to match those of the Vorbis2 connection.
  CapturedPlayback vorbis(file.bytes(), 1);
  ASSERT_TRUE(vorbis.renderer);
  ASSERT_TRUE(vorbis.play());
  const std::vector<int> types = vorbis.types();
  EXPECT_EQ(headersAtStart(types), 3);
  EXPECT_EQ(headerCount(types), 3);
  EXPECT_EQ(types.size(), file.packetEnds().size() + 3);
}

// A renderer whose Receive faults every time, as a decoder that crashes
// on damaged packets would.
__attribute__((noinline, no_sanitize("address", "undefined"))) void raiseAccessViolation() {
  // The volatile accesses keep the compiler from dropping the write. Address 16 lies in the
  // unmapped start of the address space, and the sanitizers are off for this function so that the
  // write faults as it would in a plain build.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Takes any media type, counts what it receives and then faults. It reports completion by itself
// at the end of the stream, as this graph has no renderer that would do so.
class CFaultingSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(CFaultingSink* sink, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(NAME("faulting"), sink, lock, phr, L"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      // Counted ahead of the fault, because nothing behind that call is reached. Samples that the
      // base class turns down are returned earlier and not counted.
      m_sink->m_receives.fetch_add(1);
      raiseAccessViolation();
      return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
      m_sink->m_ended.store(true);
      m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return S_OK;
    }

   private:
    CFaultingSink* m_sink;
  };

  CFaultingSink() : CBaseFilter(NAME("faulting sink"), nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, nullptr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // Atomic because the splitter's delivering thread writes them while the test's thread reads
  // them.
  std::atomic<int> m_receives{0};
  std::atomic<bool> m_ended{false};

 private:
  // Declared ahead of the pin, which is given its address: members are built in this order and
  // destroyed in reverse, so the lock outlives the pin.
  CCritSec m_lock;

 public:
  Pin m_pin;
};

// A fault downstream is caught by the pin's task; the buffer it was given
// goes back, so the pin goes on to the end instead of waiting for a buffer
// no one returns.
TEST(OggSplitterTest, AFaultDownstreamDoesNotStallThePin) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "faults are not translated under ThreadSanitizer";
#endif
  const oggtest::VorbisFileBuilder file = longFile(10);
  aktest::GraphPlayback playback(file.bytes(), kOggSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  CFaultingSink* sink = new CFaultingSink();
  // A new filter starts with a count of 0. This reference belongs to the test and keeps the sink
  // alive until its counters have been read at the end.
  sink->NonDelegatingAddRef();
  playback.graph()->AddFilter(sink, L"faulting");
  IPin* pin = firstOutputPin(playback.splitter());
  ASSERT_EQ(playback.graph()->connect(pin, &sink->m_pin), S_OK);
  pin->Release();
  ASSERT_TRUE(SUCCEEDED(playback.graph()->run()));
  // If the buffers were not returned, the pin would wait for a free one and this would run into
  // its time limit.
  EXPECT_EQ(playback.graph()->waitForCompletion(20000), EC_COMPLETE);
  playback.graph()->stop();
  EXPECT_TRUE(sink->m_ended.load());
  // Every packet reached it, far more than the pin's four buffers.
  EXPECT_EQ(static_cast<size_t>(sink->m_receives.load()), file.packetEnds().size() + 3);
  sink->NonDelegatingRelease();
}

struct AudioInfoCase {
  const char* name;
  int typeIndex;  // -1: not connected
  // Serves for GetChannels and GetSampleRate alike; the bits have a result of their own.
  HRESULT channelsResult;
  WORD channels;
  DWORD rate;
  HRESULT bitsResult;
  WORD bits;
};

// In the second row the low 16 bits come to 89,478 - 65,536 = 23,942.
const AudioInfoCase kAudioInfoCases[] = {
    {"vorbis2", 0, S_OK, 6, 48000, S_OK, 16},
    // VORBISFORMAT: 0xFFFFFFFF / 48,000 = 89,478, reported as its low 16
    // bits.
    {"vorbis", 1, S_OK, 6, 48000, S_OK, static_cast<WORD>(0xFFFFFFFFu / 48000)},
    {"unconnected", -1, E_FAIL, 0, 0, E_FAIL, 0},
};

class OggAudioInfoTest : public ::testing::TestWithParam<AudioInfoCase> {};

TEST_P(OggAudioInfoTest, AnswersFromTheConnectionsFormat) {
  const AudioInfoCase& c = GetParam();
  oggtest::VorbisFileBuilder file(0x55, 48000, 6);
  file.headers().audioPage({0, 1});
  // Declared outside the branch so that the graph stays alive while its pin is being asked. The
  // unconnected graph is built for every case but gets its source just where `typeIndex` is -1.
  std::unique_ptr<CapturedPlayback> captured;
  aktest::GraphPlayback unconnected(file.bytes(), kOggSplitter);
  IPin* pin = nullptr;
  if (c.typeIndex >= 0) {
    captured.reset(new CapturedPlayback(file.bytes(), c.typeIndex));
    ASSERT_TRUE(captured->renderer);
    pin = firstOutputPin(captured->playback.splitter());
  } else {
    ASSERT_EQ(unconnected.connectSource(), S_OK);
    pin = firstOutputPin(unconnected.splitter());
  }
  ASSERT_TRUE(pin);
  IGetAudioInfo* info = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&info)), S_OK);
  WORD channels = 0, bits = 0;
  DWORD rate = 0;
  // A value that no answer would give by chance: it must still be there after the call, which
  // shows that S_FALSE comes without writing anything.
  LONG bitrate = 7;
  EXPECT_EQ(info->GetChannels(&channels), c.channelsResult);
  EXPECT_EQ(info->GetSampleRate(&rate), c.channelsResult);
  EXPECT_EQ(info->GetBitsPerSample(&bits), c.bitsResult);
  EXPECT_EQ(channels, c.channels);
  EXPECT_EQ(rate, c.rate);
  EXPECT_EQ(bits, c.bits);
  EXPECT_EQ(info->GetBitrate(&bitrate), S_FALSE);
  EXPECT_EQ(bitrate, 7);
  EXPECT_EQ(info->GetChannels(nullptr), E_POINTER);
  info->Release();
  pin->Release();
}

AKTEST_NAMED_CASES(Connections, OggAudioInfoTest, kAudioInfoCases);

}  // namespace
