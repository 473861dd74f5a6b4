// The ASF splitter in the host's graph: its class id, connection and its
// refusals, the output pin's answers, and ffmpeg's files delivered through
// the pins whole, after seeks and from a source still downloading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/class_ids.h"
#include "framework/splitter_interfaces.h"
#include "platform/readers/endian.h"
#include "tests/asf/asf_builder.h"
#include "tests/asf/asf_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/named_cases.h"

namespace {

using asftest::Bytes;
using asftest::kAsfSplitter;
using aktest::GraphPlayback;

// The packet size written in the File Properties and the size the packets are built with have to
// agree, so both take it from here.
const uint32_t kPacket = 300;

// Wraps the given header objects and one data packet with a 100-byte payload into a file. The
// packet is built with kPacket, so the File Properties passed in must state that size too.
Bytes fileWithHeader(std::vector<Bytes> objects) {
  asftest::FileSpec spec;
  spec.headerObjects = std::move(objects);
  asftest::Payload p;
  p.data = Bytes(100, 3);
  spec.packets.push_back(asftest::dataPacket(kPacket, 0, 10, {p}));
  return asftest::asfFile(spec);
}

TEST(AsfSplitterTest, ReportsItsClassIdAndAnswersTheBitrate) {
  GraphPlayback playback(asftest::simpleFile(kPacket, 3, 100), kAsfSplitter);
  // Starts as GUID_NULL so that the comparison can succeed only through what GetClassID writes.
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_AsfSplitter));
  ASSERT_EQ(playback.connectSource(), S_OK);
  // The pin is looked up after the source is connected, because a splitter without an accepted
  // source has no output pin, as the connection cases below check. The reference it comes with is
  // released at the end, like the one from QueryInterface.
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(aktest::pinName(out), L"AsfOutputPin");
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  LONG bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(nullptr), E_POINTER);
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 64000);  // the Maximum Bitrate without a Stream Bitrate object
  audio->Release();
  out->Release();
}

// The header has one audio stream, number 2, while the bitrate table lists stream 1 first. The
// expected 32000 can be neither the first entry, 500000, nor the file's maximum, 64000, so the
// rate has to be looked up by stream number.
TEST(AsfSplitterTest, ThePinsBitrateIsTheChosenStreams) {
  GraphPlayback playback(
      fileWithHeader({asftest::fileProperties(kPacket, 0, 64000),
                      asftest::audioStream(2, asftest::waveFormat(0x160, 1, 22050, 4000, 200, 16)),
                      asftest::streamBitrateProperties({{1, 500000}, {2, 32000}})}),
      kAsfSplitter);
  ASSERT_EQ(playback.connectSource(), S_OK);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  LONG bitrate = 0;
  WORD tag = 0;
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 32000);
  EXPECT_EQ(audio->GetFormatTag(&tag), E_FAIL);  // unconnected
  audio->Release();
  out->Release();
}

// The flag connects stands for two results that must agree: whether connecting the source succeeds
// and whether an output pin exists afterwards.
struct ConnectionCase {
  const char* name;
  Bytes bytes;
  bool connects;
};

// Without this, gtest would describe a failing case by its raw contents instead of its name.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class AsfSplitterConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(AsfSplitterConnectionTest, ConnectsOnlyToAsfWithAnAudioStream) {
  const ConnectionCase& c = GetParam();
  GraphPlayback playback(c.bytes, kAsfSplitter);
  EXPECT_EQ(SUCCEEDED(playback.connectSource()), c.connects);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  EXPECT_EQ(out != nullptr, c.connects);
  if (out) out->Release();
}

std::vector<ConnectionCase> connectionCases() {
  const Bytes wma = asftest::simpleFile(kPacket, 3, 100);
  Bytes noData = wma;
  // The Header Object's size sits at byte 16, behind its GUID, and is also the offset of the
  // object that follows. Flipping the byte there spoils the first GUID byte of the Data Object and
  // leaves the header whole.
  noData[readLE32(wma.data() + 16)] ^= 0xFF;
  // The 40 bytes of header_only are the 30-byte head of the Header Object and 10 bytes of the
  // first object inside it, so the cut falls within that object's GUID.
  return {
      {"wma", wma, true},
      {"video_only",
       fileWithHeader({asftest::fileProperties(kPacket, 0, 1),
                       asftest::streamProperties(asftest::kVideoMedia, 1, Bytes(60, 1))}),
       false},
      {"no_data_object", noData, false},
      {"header_only", Bytes(wma.begin(), wma.begin() + 40), false},
      {"not_asf", Bytes(4000, 0x30), false},
      {"empty", {}, false},
  };
}
AKTEST_NAMED_CASES(Inputs, AsfSplitterConnectionTest, connectionCases());

// What the renderer received, joined into ffprobe's objects from `first`.
void expectReceived(const aktest::PlayedStream& played,
                    const std::vector<aktest::ProbedPacket>& objects, size_t first,
                    REFERENCE_TIME segmentStart) {
  std::vector<Bytes> payloads;
  std::vector<REFERENCE_TIME> starts;
  for (size_t i = 0; i < played.samples.size(); ++i) {
    payloads.push_back(played.sampleBytes(i));
    // Sample times count from the segment start, so adding it gives file time: after a seek to
    // 27770000, a sample at -270000 belongs at 27500000.
    starts.push_back(played.samples[i].start + segmentStart);
  }
  // Only needed as an output here. joinsInto copies the start times without comparing them, so
  // this check covers the bytes and their order, and a test that cares about times compares them
  // itself.
  std::vector<asftest::JoinedObject> joined;
  EXPECT_TRUE(asftest::joinsInto(payloads, starts, objects, first, &joined));
  EXPECT_EQ(played.endOfStreams, 1);
}

class AsfSplitterFileTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests use the path and the
  // object list without checking them again.
  void SetUp() override {
    AKTEST_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const asftest::WmaSpec spec = {"graph", "wmav2", 32000, 2, 48, 500, false, 4, "wma", 0};
    m_path = asftest::makeWmaFile(spec);
    ASSERT_FALSE(m_path.empty()) << aktest::lastToolOutput();
    ASSERT_TRUE(asftest::probeAudioObjects(m_path, &m_objects)) << aktest::lastToolOutput();
  }
  std::string m_path;
  std::vector<aktest::ProbedPacket> m_objects;
};

TEST_F(AsfSplitterFileTest, DeliversEveryObjectAtItsTime) {
  const aktest::Played played = aktest::playFile(m_path, kAsfSplitter, {});
  // Has to stop the test on failure, because streams is indexed right after.
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  expectReceived(played.streams[0], m_objects, 0, 0);
  // One object a data packet, sent at its time.
  const aktest::PlayedStream& stream = played.streams[0];
  // An ASSERT, since the loop below uses one index for both lists.
  ASSERT_EQ(stream.samples.size(), m_objects.size());
  for (size_t i = 0; i < m_objects.size(); ++i)
    EXPECT_EQ(stream.samples[i].start, aktest::toReferenceTime(m_objects[i].pts,
                                                               m_objects[i].timeBase));
  // The reported duration is the start of the last object, not its end.
  EXPECT_EQ(played.duration, stream.samples.back().start);
}

TEST_F(AsfSplitterFileTest, ADownloadingSourceDeliversTheSame) {
  // The download is set up with the file's real length, so the whole file arrives in the end and
  // the same objects are expected as from a plain file.
  const LONGLONG length = static_cast<LONGLONG>(aktest::readFile(m_path).size());
  aktest::PlayOptions options;
  options.source = aktest::akdecodeDownload(length);
  const aktest::Played played = aktest::playFile(m_path, kAsfSplitter, {}, options);
  ASSERT_TRUE(played.ok) << played.error;
  expectReceived(played.streams[0], m_objects, 0, 0);
}

TEST_F(AsfSplitterFileTest, SeeksStartAtTheObjectThatHoldsTheTime) {
  // In units of 100 ns these are 1.3 s and 2.777 s, both well inside the 4-second fixture.
  for (const REFERENCE_TIME t : {REFERENCE_TIME(13000000), REFERENCE_TIME(27770000)}) {
    SCOPED_TRACE("seek to " + std::to_string(t));
    aktest::PlayOptions options;
    options.seek = true;
    options.seekTime = t;
    const aktest::Played played = aktest::playFile(m_path, kAsfSplitter, {}, options);
    ASSERT_TRUE(played.ok) << played.error;
    const aktest::PlayedStream& stream = played.streams[0];
    ASSERT_FALSE(stream.samples.empty());
    // Ends at the last object that starts at or before t. With objects at 12000000, 12800000 and
    // 13600000, a seek to 13000000 gives the second. The k + 1 bound keeps a time past the last
    // start on the last object.
    size_t k = 0;
    while (k + 1 < m_objects.size() &&
           aktest::toReferenceTime(m_objects[k + 1].pts, m_objects[k + 1].timeBase) <= t)
      ++k;
    // Joining from object k requires the first payload to open that object: delivery that begins
    // midway through it, or one object early, fails on the bytes.
    expectReceived(stream, m_objects, k, t);
    // Rebased on the segment start: the object that holds t starts at or
    // before 0.
    EXPECT_LE(stream.samples.front().start, 0);
    // The first sample after a seek does not continue earlier data, so it must carry the flag.
    EXPECT_TRUE(stream.samples.front().discontinuity);
  }
}

}  // namespace
