// The APE container and its byte-stream source over the host's source:
// packets of 1024 sample frames timed by their first frame, every sample
// frame of the file played, seeking to the frame that holds the time, the
// byte-stream seams and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/testhost/source_filter.h"
#include "splitters/ape/ape_container.h"
#include "splitters/ape/ape_splitter.h"
#include "tests/ape_codec/codec_test_support.h"

namespace {

// A container over the host's memory source; takes the creator's reference.
class Opened {
 public:
  // The faults are set before the reader is handed on, so they already apply when the container
  // opens. The local reader reference is released once the input is built; from then on m_input
  // has to keep what it needs.
  explicit Opened(const std::vector<uint8_t>& bytes, const host::SourceFaults& faults = host::SourceFaults())
      : m_source(host::CSourceFilter::CreateFromMemory(bytes)) {
    m_source->setFaults(faults);
    IAsyncReader* reader = nullptr;
    m_source->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    makeContainerInput(reader, &m_input);
    m_container.reset(new CApeContainer(m_input));
    reader->Release();
  }
  // Takes things down in the reverse order of their making. Left to the members' own destructors,
  // the container and the input would go only after this body, and so after the source was
  // released.
  ~Opened() {
    m_container.reset();
    m_input = ContainerInput();
    m_source->Release();
  }
  // Lets a test write opened->open() for the container, while opened.readAll() with a dot is the
  // helper's own.
  CApeContainer* operator->() { return m_container.get(); }
  // The pointer is borrowed and ends with this object.
  ISourceByteStream* stream() { return m_input.stream.get(); }

  // Splicing moves the packets out and leaves the batch empty for the next call. A failed read and
  // the end of the file both end the loop, so callers have to compare the data to notice a loss.
  MediaPacketList readAll() {
    MediaPacketList all, batch;
    while (m_container->readPackets(batch) && !batch.empty()) all.splice(all.end(), batch);
    return all;
  }

 private:
  host::CSourceFilter* m_source;
  ContainerInput m_input;
  std::unique_ptr<CApeContainer> m_container;
};

std::vector<uint8_t> joined(const MediaPacketList& packets) {
  std::vector<uint8_t> out;
  for (const auto& p : packets) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(p->m_data.data());
    out.insert(out.end(), d, d + p->m_data.size());
  }
  return out;
}

struct PacketCase {
  const char* name;
  // packetBytes is the size of a full packet, 1024 times the bytes of a sample frame: 1024 * 2 *
  // 16 / 8 = 4096 for 16-bit stereo. The test divides by 1024 to get the block alignment back.
  int channels, bits, rate, blocks, packetBytes;
};
class ApePacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(ApePacketTest, EveryBlockInPacketsOf1024TimedByTheirFirstBlock) {
  const PacketCase& c = GetParam();
  const std::vector<uint8_t> pcm = apetest::makePcm(c.channels, c.bits, c.blocks, 5);
  Opened opened(apetest::encode(pcm, apetest::pcmFormat(c.channels, c.bits, c.rate), 2000));
  ASSERT_TRUE(opened->open());
  // Times count 100 ns units, 10000000 to the second. The cast comes before the product because
  // 78728 * 10000000 does not fit in 32 bits; the quotient, 17852154 for the first case, is
  // truncated.
  EXPECT_EQ(opened->m_duration, int64_t(c.blocks) * 10000000 / c.rate);
  const CAudioTrack* track = opened->track();
  EXPECT_EQ(track->m_formatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(track->m_channels, c.channels);
  EXPECT_EQ(track->m_bitsPerSample, c.bits);
  EXPECT_EQ(track->m_blockAlign, c.packetBytes / 1024);
  ASSERT_FALSE(track->m_mediaTypes.empty());

  const MediaPacketList packets = opened.readAll();
  // Rounds up so that a short last packet counts: 78728 blocks make 76 full packets and one of
  // 904, so 77.
  ASSERT_EQ(packets.size(), size_t((c.blocks + 1023) / 1024));
  int64_t block = 0;
  for (const auto& p : packets) {
    const int64_t blocks = p->m_data.size() / (c.packetBytes / 1024);
    // Both times are worked out from the running block count, not by adding up packet lengths.
    // Truncation therefore never accumulates, and each packet stops exactly where the next one
    // starts.
    EXPECT_EQ(p->m_start, block * 10000000 / c.rate);
    EXPECT_EQ(p->m_stop, (block + blocks) * 10000000 / c.rate);
    EXPECT_TRUE(p->m_syncPoint);
    EXPECT_EQ(p->m_streamId, 1);
    // Only the last packet may be shorter; it is recognised by its address in the list.
    if (&p != &packets.back()) {
      EXPECT_EQ(p->m_data.size(), c.packetBytes);
    }
    block += blocks;
  }
  // The last blocks of the file are there too.
  EXPECT_TRUE(joined(packets) == pcm);
}

// The first case is longer than one APE frame of 73728 blocks, so its packets go on into a second
// frame; the others fit in one.
const PacketCase kPacketCases[] = {
    {"stereo16_44k", 2, 16, 44100, 73728 + 5000, 4096},
    {"mono8_8k", 1, 8, 8000, 3000, 1024},
    {"stereo24_96k", 2, 24, 96000, 10000, 6144},
};
// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, ApePacketTest, ::testing::ValuesIn(kPacketCases),
                         [](const ::testing::TestParamInfo<PacketCase>& i) { return std::string(i.param.name); });

TEST(ApeContainerTest, SeeksToTheBlockThatHoldsTheTime) {
  const int blocks = 2 * 73728 + 777;
  const std::vector<uint8_t> pcm = apetest::makePcm(2, 16, blocks, 6);
  Opened opened(apetest::encode(pcm, apetest::pcmFormat(2, 16, 44100), 1000));
  ASSERT_TRUE(opened->open());
  const REFERENCE_TIME length = opened->m_duration;
  // 1.5 s is block 66150, inside the first frame. 16718821 gives block 73730, two past the start
  // of the second frame at 73728. length - 1 gives block 148232, the last one.
  for (REFERENCE_TIME t : {REFERENCE_TIME(0), REFERENCE_TIME(15000000), REFERENCE_TIME(16718821), length - 1}) {
    ASSERT_TRUE(opened->seek(t)) << t;
    MediaPacketList packets;
    ASSERT_TRUE(opened->readPackets(packets)) << t;
    ASSERT_FALSE(packets.empty());
    const int64_t block = t * 44100 / 10000000;
    // The start is the block's own time, truncated, and so may lie a little before the time asked
    // for: 16718820 for 16718821.
    EXPECT_EQ(packets.front()->m_start, block * 10000000 / 44100) << t;
    EXPECT_LE(packets.front()->m_start, t);
    const std::vector<uint8_t> got = joined(packets);
    // A sample frame is 4 bytes here, so block * 4 is where the packet's data must begin in the
    // source.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + block * 4)) << t;
  }
  // The length, truncated to 100 ns, falls inside the last sample frame.
  EXPECT_TRUE(opened->seek(length));
  MediaPacketList last;
  opened->readPackets(last);
  // Four bytes are one sample frame, the most that can remain from there.
  EXPECT_LE(joined(last).size(), 4u);
  EXPECT_FALSE(opened->seek(length + 1));
  EXPECT_FALSE(opened->seek(-1));
}

TEST(ApeContainerTest, BitrateIsTheStreamsAverage) {
  const std::vector<uint8_t> stream =
      apetest::encode(apetest::makePcm(2, 16, 44100, 7), apetest::pcmFormat(2, 16, 44100), 2000);
  Opened opened(stream);
  // Before open() there is no duration to divide by, and the answer is 1, not 0.
  EXPECT_EQ(opened->getBitrate(), 1);
  ASSERT_TRUE(opened->open());
  // 44100 blocks at 44100 Hz last one second, so the size times 8 is already bits per second. It
  // is cut to whole thousands: 100060 bytes would give 800480 bits and a result of 800000.
  EXPECT_EQ(opened->getBitrate(), int(int64_t(stream.size()) * 8 / 1000) * 1000);
}

TEST(ApeContainerTest, ShortReadsStillPlayEverything) {
  const std::vector<uint8_t> pcm = apetest::makePcm(1, 16, 9000, 8);
  host::SourceFaults faults;
  // At most 13 bytes come back from one read, so anything larger has to be gathered over several
  // reads.
  faults.maxReadBytes = 13;
  Opened opened(apetest::encode(pcm, apetest::pcmFormat(1, 16, 22050), 3000), faults);
  ASSERT_TRUE(opened->open());
  EXPECT_TRUE(joined(opened.readAll()) == pcm);
}

// A file cut inside its second frame plays exactly up to the cut.
TEST(ApeContainerTest, CutFilePlaysUpToTheCut) {
  const int blocks = 2 * 73728;
  const std::vector<uint8_t> pcm = apetest::makePcm(2, 16, blocks, 9);
  std::vector<uint8_t> stream = apetest::encode(pcm, apetest::pcmFormat(2, 16, 44100), 1000);
  // Assumes that the second frame takes more than 40000 bytes once encoded; the lower bound below
  // fails if the cut reaches the first.
  stream.resize(stream.size() - 40000);
  Opened opened(stream);
  ASSERT_TRUE(opened->open());
  const std::vector<uint8_t> got = joined(opened.readAll());
  EXPECT_GT(got.size(), size_t(73728) * 4);
  EXPECT_LT(got.size(), pcm.size());
  // What was played must be a true prefix of the input, so the lost part may not be replaced by
  // silence before the end.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin()));
}

TEST(ApeContainerTest, RefusesWhatIsNoApeStream) {
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(), std::vector<uint8_t>(1000, 0), std::vector<uint8_t>{'M', 'A', 'C', ' ', 0x96, 0x0F}}) {
    if (bytes.empty()) continue;  // the host's source needs a byte
    Opened opened(bytes);
    // After a failed open, reading, seeking and listing tracks must each report failure as well.
    EXPECT_FALSE(opened->open());
    MediaPacketList packets;
    EXPECT_FALSE(opened->readNextPackets(packets));
    EXPECT_FALSE(opened->seek(0));
    std::vector<scoped_refptr<CTrack>> tracks;
    EXPECT_FALSE(opened->getTracks(tracks));
  }
  ContainerInput none;
  CApeContainer withoutStream(none);
  EXPECT_FALSE(withoutStream.open());
}

TEST(ApeStreamSourceTest, SeeksInsideTheStreamAndReadsWhatThereIs) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  Opened opened(bytes);
  // Works on the stream that opened owns; being declared later, it is destroyed first. The
  // container itself is never opened in this test.
  CApeStreamSource source(opened.stream());
  EXPECT_EQ(source.GetSize(), 100);
  EXPECT_EQ(source.Seek(0, APE_FILE_END), -1);  // the very end is no position
  EXPECT_EQ(source.Seek(-1, APE_FILE_END), 0);
  EXPECT_EQ(source.GetPosition(), 99);
  EXPECT_EQ(source.Seek(-10, APE_FILE_CURRENT), 0);
  EXPECT_EQ(source.GetPosition(), 89);
  // A refused seek must not move the position: the read below still starts at byte 89.
  EXPECT_EQ(source.Seek(-1, APE_FILE_BEGIN), -1);
  EXPECT_EQ(source.Seek(5, 7), -1);
  uint8_t buffer[32] = {};
  unsigned int got = 0;
  EXPECT_EQ(source.Read(buffer, 32, &got), 0);  // 11 bytes were left
  // A short read counts as success, so a caller has to look at the count to know what it got.
  EXPECT_EQ(got, 11u);
  EXPECT_EQ(buffer[0], 89);
  // Reading may bring the position to 100, although a seek to that same place is refused above.
  EXPECT_EQ(source.GetPosition(), 100);
  EXPECT_EQ(source.Read(buffer, 0, &got), 0);
  // The source is read-only and bound to its stream, so writing, opening by name and setting the
  // end are all refused.
  EXPECT_EQ(source.Write(buffer, 1, &got), -1);
  EXPECT_EQ(source.Open(L"x"), -1);
  EXPECT_EQ(source.SetEOF(), -1);
}

TEST(ApeSplitterTest, CreateInstanceReportsItsResult) {
  // Starts as a failure, so S_OK below shows that CreateInstance really wrote its result.
  HRESULT hr = E_FAIL;
  CUnknown* splitter = CApeSplitter::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(splitter);
  EXPECT_EQ(hr, S_OK);
  // A new object starts with a count of 0, so the first reference makes 1. Releasing it brings the
  // count back to 0 and deletes the object, after which the pointer must not be used.
  EXPECT_EQ(splitter->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(splitter->NonDelegatingRelease(), 0u);
}

}  // namespace
