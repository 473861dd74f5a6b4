// The Musepack splitter: PCM of mpcenc files against mpcdec (the same
// library), its one media type, packet flags and times, seeking, the
// reader callbacks' bounds, and seeded damage.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/media_types.h"
#include "splitters/musepack/musepack_container.h"
#include "splitters/musepack/musepack_splitter.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"
#include "tests/support/named_cases.h"
#include "tests/support/pcm_compare.h"
#include "tests/support/reference_decoders.h"
#include "tests/support/test_support.h"

namespace {

using aktest::Bytes;

// Encodes synthetic signals with mpcenc and checks the Musepack code at three depths. Whole-graph
// tests hand a file and this maker to playFile and compare the PCM with what mpcdec writes.
// Container tests drive CMusepackContainer directly, in the order open, tracks, seek, read, and
// look at single packets. LongReader serves the tests in which a source's length and first bytes
// are what matters. The tests share no state, and those that run a tool name it first with
// AKTEST_REQUIRE_TOOLS; the sample conversion and stream tests need none.
const aktest::FilterMaker kMusepackSplitter{"MusepackSplitter", CMusepackSplitter::CreateInstance};

// The result is the path of the encoded file, and callers take an empty string as a failed encode.
// `options` is pasted into the command ahead of the {in} and {out} places, so it must be written
// as mpcenc switches.
std::string mpcFixture(int channels, int rate, double seconds, const std::string& options = "") {
  aktest::Signal signal;
  signal.channels = channels;
  signal.sampleRate = rate;
  signal.seconds = seconds;
  return aktest::makeFixture(signal, "mpcenc --silent --overwrite " + options + " {in} {out}",
                             "mpc");
}

struct FileCase {
  const char* name;
  int channels;
  int rate;
  const char* options;
};

class MusepackFileTest : public ::testing::TestWithParam<FileCase> {};

// libmpcdec's floats become 16 bits by truncation here and by rounding in
// mpcdec: the two differ by at most 1 (measured on every file below).
TEST_P(MusepackFileTest, PlaysMpcdecsDecodeWithinItsRounding) {
  AKTEST_REQUIRE_TOOLS("mpcenc", "mpcdec");
  const FileCase& c = GetParam();
  const std::string file = mpcFixture(c.channels, c.rate, 2.5, c.options);
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithTool("mpcdec {in} {out}", file, &reference))
      << aktest::lastToolOutput();
  const aktest::Played played = aktest::playFile(file, kMusepackSplitter, {});
  ASSERT_TRUE(played.ok) << played.error;
  ASSERT_EQ(played.streams.size(), 1u);
  aktest::PcmMatch match;
  match.tolerance = 1;
  EXPECT_TRUE(aktest::pcmMatches(played.streams[0].pcm, reference, match));
  // The duration is in units of 100 ns and the division truncates: 110,250 frames at 44,100 Hz
  // give 25,000,000. The LL constant keeps the product in 64 bits.
  EXPECT_EQ(played.duration, reference.frames() * 10000000LL / c.rate);
}

// Between them the rows cover four sample rates, mono and stereo, and the default quality next to
// chosen ones.
const FileCase kFiles[] = {
    {"stereo_44k_standard", 2, 44100, ""},
    {"stereo_48k_quality_8", 2, 48000, "--quality 8"},
    {"mono_32k_quality_3", 1, 32000, "--quality 3"},
    {"mono_37800_standard", 1, 37800, ""},
    {"stereo_44k_quality_2", 2, 44100, "--quality 2"},
};
AKTEST_NAMED_CASES(Files, MusepackFileTest, kFiles);

TEST(MusepackContainerTest, OneMediaTypeAndKeyFramesFlagged) {
  AKTEST_REQUIRE_TOOLS("mpcenc");
  const std::string file = mpcFixture(2, 44100, 2.5);
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  aktest::ContainerUnderTest<CMusepackContainer> c(file);
  ASSERT_TRUE(c->open());
  const TrackList tracks = aktest::tracksOf(*c);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0]->m_mediaTypes.size(), 1u);
  const CMediaType& type = *tracks[0]->m_mediaTypes[0];
  EXPECT_TRUE(IsEqualGUID(*type.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_PCM));
  EXPECT_TRUE(type.IsFixedSize());
  // One whole frame: 1,152 samples x 2 channels x 2 bytes.
  EXPECT_EQ(type.GetSampleSize(), 4608u);
  // 18 bytes is the packed size of WAVEFORMATEX, so the copy below fills the structure exactly and
  // reads nothing past the format block.
  ASSERT_EQ(type.FormatLength(), 18u);
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.Format(), sizeof wave);
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nSamplesPerSec, 44100u);
  EXPECT_EQ(wave.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.cbSize, 0);

  c->seek(0);
  const MediaPacketList packets = aktest::readAllPackets(*c);
  // Also guards the step to the second packet below; 2.5 seconds hold about 95 frames of 1,152
  // samples.
  ASSERT_GT(packets.size(), 10u);
  // The first frame is shortened by the encoder's delay; a whole frame of
  // 1,152 samples follows.
  const auto& whole = *std::next(packets.begin());
  EXPECT_EQ(whole->m_data.size(), 4608);
  // 1,152 x 10,000,000 / 44,100 is 261,224.49, cut to whole units.
  EXPECT_EQ(whole->m_stop - whole->m_start, 261224);
  int keys = 0;
  REFERENCE_TIME next = 0;
  for (const auto& packet : packets) {
    // Each packet carries exactly one of the two flags, and starts where the one before it
    // stopped, with the first at 0.
    EXPECT_EQ(packet->m_syncPoint, !packet->m_discontinuity);
    keys += packet->m_syncPoint;
    EXPECT_EQ(packet->m_start, next);
    next = packet->m_stop;
  }
  // The loop would also pass if every packet were marked as a discontinuity and none as a sync
  // point; this rules that out.
  EXPECT_GT(keys, 0);
}

TEST(MusepackContainerTest, ConvertsByClampingAndTruncating) {
  const float in[] = {1.5f, -2.0f, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f};
  int16_t out[7];
  CMusepackContainer::convertSamples(in, 7, out);
  // The scale is 32,767 on both sides, so -2.0 clamps to -32,767 and not to -32,768. 0.5 x 32,767
  // = 16,383.5 is cut towards zero, which gives 16,383 and -16,383; rounding down would give
  // -16,384 for the second.
  const int16_t expected[] = {32767, -32767, 16383, -16383, 0, 32767, -32767};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(MusepackSplitterTest, SeekingStartsAtTheSeekTimeWithTheFilesAudio) {
  AKTEST_REQUIRE_TOOLS("mpcenc", "mpcdec");
  const std::string file = mpcFixture(2, 44100, 4);
  ASSERT_FALSE(file.empty()) << aktest::lastToolOutput();
  aktest::Pcm reference;
  ASSERT_TRUE(aktest::decodeWithTool("mpcdec {in} {out}", file, &reference));
  for (REFERENCE_TIME time : {REFERENCE_TIME(25000000), REFERENCE_TIME(10000000)}) {
    aktest::PlayOptions options;
    options.seek = true;
    options.seekTime = time;
    const aktest::Played played = aktest::playFile(file, kMusepackSplitter, {}, options);
    ASSERT_TRUE(played.ok) << played.error;
    const aktest::PlayedStream& s = played.streams[0];
    ASSERT_FALSE(s.samples.empty());
    // Sample times count from the seek time, so the first one is 0 although the audio comes from
    // the middle of the file.
    EXPECT_EQ(s.samples.front().start, 0);
    // The reference is cut at the same place: 25,000,000 becomes frame 110,250 and 10,000,000
    // becomes frame 44,100. The product passes 32 bits, which the 64-bit time type allows for.
    const int64_t frame = time * 44100 / 10000000;
    aktest::PcmMatch match;
    match.tolerance = 1;
    EXPECT_TRUE(aktest::pcmMatches(s.pcm, reference.slice(frame, reference.frames()), match))
        << "seek to " << time;
  }
}

TEST(MusepackContainerTest, SeekSetsTheNextPacketsStart) {
  AKTEST_REQUIRE_TOOLS("mpcenc");
  const std::string file = mpcFixture(1, 44100, 3);
  aktest::ContainerUnderTest<CMusepackContainer> c(file);
  ASSERT_TRUE(c->open());
  aktest::tracksOf(*c);
  ASSERT_TRUE(c->seek(20000000));
  MediaPacketList packets;
  ASSERT_TRUE(c->readPackets(packets));
  ASSERT_EQ(packets.size(), 1u);
  // The packet must carry the asked time itself, not the start of the coded frame that the time
  // falls into.
  EXPECT_EQ(packets.front()->m_start, 20000000);
}

// A reader of `length` bytes whose first bytes are `head` and the rest zero.
class LongReader : public IAsyncReader {
 public:
  LongReader(const Bytes& head, LONGLONG length) : m_head(head), m_length(length) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAsyncReader)) {
      *ppv = static_cast<IAsyncReader*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Nothing is counted, and QueryInterface adds no reference either: the reader lives on the
  // test's stack, so it must be declared before whatever uses it and outlive it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  // Bytes past the head are made up as they are asked for, so a source of 5,000,000,000 bytes
  // needs no more memory than its head. The length is not looked at here; keeping reads inside it
  // is up to the caller.
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    for (LONG i = 0; i < length; ++i) {
      const LONGLONG at = position + i;
      buffer[i] = at < static_cast<LONGLONG>(m_head.size()) ? m_head[static_cast<size_t>(at)] : 0;
    }
    return S_OK;
  }
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
    *total = *available = m_length;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  Bytes m_head;
  LONGLONG m_length;
};

TEST(MusepackContainerTest, RefusesSourcesTheReaderCallbacksCannotAddress) {
  AKTEST_REQUIRE_TOOLS("mpcenc");
  const Bytes head = aktest::readFile(mpcFixture(2, 44100, 1));
  ASSERT_FALSE(head.empty());
  // The file's own size, the limit itself, one byte more, and a length beyond 32 bits. Cut to 32
  // bits the last would be 705,032,704, so a check made after narrowing could take it for a small
  // file.
  const LONGLONG lengths[] = {static_cast<LONGLONG>(head.size()), CMusepackContainer::kMaxLength,
                              CMusepackContainer::kMaxLength + 1, 5000000000LL};
  for (LONGLONG length : lengths) {
    LongReader reader(head, length);
    ContainerInput input;
    ASSERT_TRUE(makeContainerInput(&reader, &input));
    CMusepackContainer container(input);
    EXPECT_EQ(container.open(), length <= CMusepackContainer::kMaxLength) << length;
  }
}

// An SV8 size field: its value and where it ends.
uint64_t sizeField(const Bytes& b, size_t at, size_t* end) {
  uint64_t v = 0;
  // Seven bits a byte, the highest first; a set top bit says that another byte follows. The bytes
  // 0x81 0x00 give 1 x 128 + 0 = 128. Running out of data ends the field too, with `end` at the
  // end of the data.
  while (at < b.size()) {
    const BYTE byte = b[at++];
    v = v << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  *end = at;
  return v;
}

// libmpcdec indexes a seek table of no entries out of its bounds on every
// seek: such a file is refused before it gets there.
TEST(MusepackContainerTest, RefusesASeekTableWithoutEntries) {
  AKTEST_REQUIRE_TOOLS("mpcenc");
  Bytes file = aktest::readFile(mpcFixture(2, 44100, 1));
  ASSERT_GT(file.size(), 100u);
  // Walk the packets to "SO", which points at "ST".
  size_t at = 4, next = 0;
  // The walk starts at 4, behind the file's four-byte mark. A packet's size field follows its
  // two-letter key and counts the key and itself, so adding it to the packet's start leads to the
  // next key.
  while (at + 2 < file.size() && !(file[at] == 'S' && file[at + 1] == 'O'))
    at += static_cast<size_t>(sizeField(file, at + 2, &next));
  ASSERT_LT(at + 2, file.size());
  size_t offsetEnd = 0;
  sizeField(file, at + 2, &next);
  // `next` is where the payload of "SO" begins. Its value is a distance from the start of the "SO"
  // packet, not from the start of the file: a packet at 50 holding 9,000 points at 9,050.
  const size_t st = at + static_cast<size_t>(sizeField(file, next, &offsetEnd));
  ASSERT_LT(st + 2, file.size());
  ASSERT_EQ(file[st], 'S');
  ASSERT_EQ(file[st + 1], 'T');
  size_t countStart = 0, countEnd = 0;
  sizeField(file, st + 2, &countStart);
  sizeField(file, countStart, &countEnd);
  // Writes a count of zero over the same number of bytes, so that nothing behind it moves and the
  // packet's size stays right. A two-byte count becomes 0x80 0x00, a one-byte count 0x00.
  for (size_t i = countStart; i < countEnd; ++i) file[i] = i + 1 < countEnd ? 0x80 : 0x00;

  aktest::ContainerUnderTest<CMusepackContainer> damaged(file);
  EXPECT_FALSE(damaged->open());
  // The same file undamaged must open, which ties the refusal above to the zeroed count.
  aktest::ContainerUnderTest<CMusepackContainer> whole(aktest::readFile(mpcFixture(2, 44100, 1)));
  EXPECT_TRUE(whole->open());
}

TEST(MusepackStreamTest, SeeksWithinTheSourceOnly) {
  LongReader reader({1, 2, 3}, 100);
  CMusepackStream stream(&reader);
  stream.m_length = 100;
  // A position equal to the length is allowed, as the end of the source; 101 and -1 are not. Each
  // callback gets the stream itself as its first argument, the way libmpcdec calls its readers.
  EXPECT_TRUE(stream.seek(&stream, 100));
  EXPECT_EQ(stream.tell(&stream), 100);
  EXPECT_FALSE(stream.seek(&stream, 101));
  EXPECT_FALSE(stream.seek(&stream, -1));
  EXPECT_TRUE(stream.seek(&stream, 98));
  BYTE buffer[8];
  // Two of the 100 bytes are left at 98. LongReader would fill all eight, so the shortening has to
  // come from the stream's own length.
  EXPECT_EQ(stream.read(&stream, buffer, 8), 2);
  EXPECT_EQ(stream.get_size(&stream), 100);
  EXPECT_TRUE(stream.canseek(&stream));
}

TEST(MusepackRobustnessTest, DamagedFilesNeverCrashOrHang) {
  AKTEST_REQUIRE_TOOLS("mpcenc");
  const std::vector<Bytes> bases = {aktest::readFile(mpcFixture(2, 44100, 1.5)),
                                    aktest::readFile(mpcFixture(1, 32000, 1, "--quality 3"))};
  ASSERT_FALSE(bases[0].empty());
  aktest::MutationTargets targets;
  // The places where the file's mark and its first packet begin.
  targets.recordStarts = {0, 4};
  targets.headerBytes = 16;
  // The seed is constant, and the faults below draw from the same generator. What iteration i gets
  // therefore depends on the iterations before it, so repeating one means running from 0.
  aktest::Mutator mutator(0x3C0FFEE);
  for (int i = 0; i < 1500; ++i) {
    const Bytes input = mutator.mutate(bases[static_cast<size_t>(i) % bases.size()], targets);
    aktest::SourceSetup setup;
    // 250 of the 1,500 inputs also meet a source that misbehaves while being read, on top of their
    // damaged bytes.
    if (i % 6 == 0) setup.faults = aktest::someFaults(mutator.rng(), input.size());
    aktest::ContainerUnderTest<CMusepackContainer> c(input, setup);
    aktest::DriveOptions options;
    options.what = "mutation " + std::to_string(i);
    options.maxPackets = 5000;
    aktest::driveContainer(*c, options);
  }
}

}  // namespace
