// The ISO media file reader over byte buffers: top-level boxes, the movie
// and its tracks, sample entries and descriptions, sample tables and their
// cross-checks, sound tables counted by frames, and sample reading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/isobmff/ap4_file.h"
#include "platform/isobmff/ap4_sample_entries.h"
#include "tests/isobmff/mp4_builder.h"
#include "tests/support/named_cases.h"

namespace {

using mp4test::Bytes;
using mp4test::ByteWriter;
using mp4test::box;
using mp4test::concat;

// A stream over bytes; fails every read that touches `failAt` and onwards
// when set.
class BufferStream : public AP4_MemoryByteStream {
 public:
  // Builds the stream on the heap, since its owner gives it up with Release() and not with delete;
  // the private constructor leaves this as the way in. The default failAt of -1 turns failing off.
  static BufferStream* Create(const Bytes& bytes, int64_t failAt = -1) {
    std::unique_ptr<AP4_DataBuffer> buffer(new AP4_DataBuffer);
    buffer->SetData(bytes.data(), bytes.size());
    return new BufferStream(std::move(buffer), failAt);
  }
  AP4_Result ReadPartial(void* buffer, uint32_t count, uint32_t& read) override {
    uint64_t position = 0;
    Tell(position);
    read = 0;
    // position + count is one past the last byte wanted, so a read that ends exactly at m_failAt
    // still passes. With m_failAt 3, eight bytes from position 0 give 8 > 3 and fail; `read` stays
    // 0 and the position does not move. Empty reads go through.
    if (m_failAt >= 0 && count > 0 && position + count > static_cast<uint64_t>(m_failAt))
      return AP4_ERROR_READ_FAILED;
    // Counts calls that got past the failure check, whatever their size.
    ++m_reads;
    return AP4_MemoryByteStream::ReadPartial(buffer, count, read);
  }
  int reads() const { return m_reads; }

 private:
  // The base class is initialised first, while `buffer` still owns the data, so *buffer is valid
  // there. Moving the pointer into m_buffer afterwards changes only the owner: the AP4_DataBuffer
  // keeps its address and lives as long as the stream's own members.
  BufferStream(std::unique_ptr<AP4_DataBuffer> buffer, int64_t failAt)
      : AP4_MemoryByteStream(*buffer), m_buffer(std::move(buffer)), m_failAt(failAt) {}
  std::unique_ptr<AP4_DataBuffer> m_buffer;
  int64_t m_failAt;
  int m_reads = 0;
};

// A parsed file over its stream; the file goes first.
struct Parsed {
  // `stream` is declared before `file` and so is initialised first, which the AP4_File constructor
  // needs. Parsing happens here, so a failAt inside the boxes already shows in what file and
  // movie() return.
  explicit Parsed(const Bytes& bytes, int64_t failAt = -1)
      : stream(BufferStream::Create(bytes, failAt)), file(new AP4_File(*stream)) {}
  // The file was built on *stream, so it is destroyed before the stream's reference is given up.
  // Leaving this to the member destructors would drop the file only after Release().
  ~Parsed() {
    file.reset();
    stream->Release();
  }
  AP4_Movie* movie() const { return file->GetMovie(); }
  // Counts tracks from 0 in the order the movie lists them, not by track id. Null when there is no
  // movie or too few tracks, so tests assert on it before going on.
  AP4_Track* track(size_t i = 0) const {
    return movie() && i < movie()->GetTracks().size() ? movie()->GetTracks()[i].get() : nullptr;
  }
  BufferStream* stream;
  std::unique_ptr<AP4_File> file;
};

// With the defaults, ten samples at four to a chunk leave a last chunk of two, so chunk borders
// and a short chunk are both present.
mp4test::SimpleFile oneTrack(int samples = 10, uint32_t perChunk = 4) {
  mp4test::SimpleFile file;
  mp4test::SimpleTrack track;
  track.samples = mp4test::numberedSamples(samples);
  track.samplesPerChunk = perChunk;
  file.tracks.push_back(track);
  return file;
}

// ---- Top-level boxes ----

struct TopLevelCase {
  // Used in the names of the generated tests. `fileType` and `movie` say whether the reader is
  // expected to find each of the two, independently of the other.
  std::string name;
  Bytes file;
  bool fileType;
  bool movie;
};

class TopLevelTest : public ::testing::TestWithParam<TopLevelCase> {};

TEST_P(TopLevelTest, FindsFileTypeAndMovie) {
  const TopLevelCase& c = GetParam();
  Parsed parsed(c.file);
  EXPECT_EQ(parsed.file->GetFileType() != nullptr, c.fileType);
  EXPECT_EQ(parsed.movie() != nullptr, c.movie);
}

// A movie of 5000 ticks at 1000 per second and no tracks: enough to be found. It is defined ahead
// of the tests that append it or cut it.
const Bytes kMoov = mp4test::moov(1000, 5000, {});

// The expected flags show where the walk ends. A 'ftyp' behind 'moov' is not reported, and a box
// cut short yields nothing. A size of 4 is below the 8-byte header, and a size of 1 announces a
// 64-bit size, where 12 is below the 16-byte header; neither tells where the next box starts, so
// the movie behind is not found. A 'ftyp' of 4 bytes is too short to count, yet its size is sound
// and the walk goes on to 'moov'.
std::vector<TopLevelCase> topLevelCases() {
  return {
        {"ftyp_then_moov", concat({mp4test::ftyp(), kMoov}), true, true},
        {"moov_then_ftyp", concat({kMoov, mp4test::ftyp()}), false, true},
        {"no_ftyp", kMoov, false, true},
        {"no_moov", concat({mp4test::ftyp(), box("free", Bytes(10))}), true, false},
        {"empty", {}, false, false},
        {"mdat_before_moov",
                     concat({mp4test::ftyp(), box("mdat", Bytes(5000)), kMoov}), true, true},
        {"large_mdat_before_moov",
                     concat({mp4test::ftyp(), mp4test::largeBox("mdat", Bytes(300)), kMoov}), true,
                     true},
        {"open_moov_to_the_end",
                     concat({mp4test::ftyp(), mp4test::openBox("moov", mp4test::mvhd(1000, 1))}),
                     true, true},
        // An 'mdat' of size 0 reaches to the end: nothing behind it is read.
        {"open_mdat_hides_moov",
                     concat({mp4test::ftyp(), mp4test::openBox("mdat", kMoov)}), true, false},
        {"cut_inside_mdat",
                     concat({mp4test::ftyp(), ByteWriter().be32(100000).fourcc("mdat").take(), Bytes(50)}),
                     true, false},
        {"cut_inside_moov",
                     concat({mp4test::ftyp(), Bytes(kMoov.begin(), kMoov.end() - 5)}), true, false},
        {"size_below_header",
                     concat({mp4test::ftyp(), ByteWriter().be32(4).fourcc("free").take(), kMoov}), true, false},
        {"large_size_below_header",
                     concat({mp4test::ftyp(), ByteWriter().be32(1).fourcc("free").be64(12).take(), kMoov}),
                     true, false},
        {"ftyp_without_brand", concat({box("ftyp", Bytes(4)), kMoov}), false, true}
  };
}
AKTEST_NAMED_CASES(Boxes, TopLevelTest, topLevelCases());

TEST(FileTest, ReadsTheFileTypeBrands) {
  // Brands are four characters, so "qt" is padded with two spaces; without them the code would not
  // compare equal.
  Parsed parsed(concat({mp4test::ftyp("qt  ", {"qt  ", "isom"}), kMoov}));
  ASSERT_NE(parsed.file->GetFileType(), nullptr);
  EXPECT_EQ(parsed.file->GetFileType()->GetMajorBrand(), fourCC("qt  "));
  EXPECT_TRUE(parsed.file->GetFileType()->HasBrand(fourCC("isom")));
  EXPECT_FALSE(parsed.file->GetFileType()->HasBrand(fourCC("mp42")));
}

TEST(FileTest, AFailedReadEndsTheBoxList) {
  const Bytes file = concat({mp4test::ftyp(), box("mdat", Bytes(100)), kMoov});
  // The movie is the last box, so its start is the file size less its own size. Failing at moovAt
  // + 10 hits the content, two bytes behind the 8-byte header; failing at 3 hits the size field of
  // the very first box.
  const int64_t moovAt = static_cast<int64_t>(file.size() - kMoov.size());
  EXPECT_NE(Parsed(file).movie(), nullptr);
  // The temporary Parsed lives to the end of the full expression, so the pointer may be compared
  // here but not kept.
  EXPECT_EQ(Parsed(file, moovAt + 10).movie(), nullptr);
  EXPECT_EQ(Parsed(file, 3).file->GetFileType(), nullptr);
}

TEST(FileTest, SkipsMediaDataWithoutReadingIt) {
  // The media data is 1 MiB of zeros placed before the movie, so the reader has to get past it to
  // find 'moov'.
  Parsed parsed(concat({mp4test::ftyp(), box("mdat", Bytes(1 << 20)), kMoov}));
  ASSERT_NE(parsed.movie(), nullptr);
  // Headers, the brands and the movie: a handful of reads, not a megabyte.
  EXPECT_LT(parsed.stream->reads(), 10);
}

// ---- The movie ----

TEST(MovieTest, DurationInMilliseconds) {
  // Version 0 of the header has a 32-bit duration, version 1 a 64-bit one. 441000 ticks at 44100
  // per second are 10 s, or 10000 ms. At 90000 per second, times 1000 over 90000 is a division by
  // 90. A time scale of 0 gives 0 instead of a division by zero, and the last row, whose product
  // with 1000 exceeds 64 bits, stays at the largest value.
  const struct {
    uint32_t timeScale;
    uint64_t duration;
    int version;
    uint64_t ms;
  } cases[] = {{1000, 600000, 0, 600000},
               {44100, 441000, 0, 10000},
               {0, 5000, 0, 0},
               {90000, 0x7FFFFFFFFFFFull, 1, 0x7FFFFFFFFFFFull / 90},
               {1, 0xFFFFFFFFFFFFFFFFull, 1, 0xFFFFFFFFFFFFFFFFull}};
  for (const auto& c : cases) {
    Parsed parsed(mp4test::box("moov", mp4test::mvhd(c.timeScale, c.duration, c.version)));
    ASSERT_NE(parsed.movie(), nullptr);
    EXPECT_EQ(parsed.movie()->GetDurationMs(), c.ms) << c.timeScale << " " << c.duration;
  }
  // A movie without its header still counts as a movie; its duration is 0 and the header pointer
  // is null, so callers must check that pointer.
  Parsed noHeader(box("moov", Bytes()));
  ASSERT_NE(noHeader.movie(), nullptr);
  EXPECT_EQ(noHeader.movie()->GetDurationMs(), 0u);
  EXPECT_EQ(noHeader.movie()->GetMvhdAtom(), nullptr);
}

TEST(MovieTest, TracksInFileOrderWithTheirHeaders) {
  mp4test::TrackSpec video;
  video.id = 7;
  video.handler = "vide";
  video.timeScale = 90000;
  mp4test::TrackSpec audio;
  audio.id = 3;
  audio.timeScale = 48000;
  audio.headerVersion = 1;
  // Needed for the FindChild checks below. No tables are given, which is why 'stco' is looked up
  // in vain.
  audio.stsd = mp4test::stsd({mp4test::soundEntry(mp4test::SoundEntry())});
  // A track without its media header is not a track.
  const Bytes broken = box("trak", box("tkhd", Bytes(84)));
  Parsed parsed(mp4test::moov(1000, 1, {mp4test::trak(video), broken, mp4test::trak(audio)}));
  ASSERT_NE(parsed.movie(), nullptr);
  // Three 'trak' boxes go in and two tracks come out: the broken one takes no index, so the sound
  // track is number 1 and not 2.
  ASSERT_EQ(parsed.movie()->GetTracks().size(), 2u);
  EXPECT_EQ(parsed.track(0)->GetId(), 7u);
  EXPECT_EQ(parsed.track(0)->GetType(), AP4_Track::TYPE_OTHER);
  // The scale comes from the track's own media header, not from the movie's 1000.
  EXPECT_EQ(parsed.track(0)->GetMediaTimeScale(), 90000u);
  EXPECT_EQ(parsed.track(1)->GetId(), 3u);
  EXPECT_EQ(parsed.track(1)->GetType(), AP4_Track::TYPE_AUDIO);
  EXPECT_EQ(parsed.track(1)->GetMediaTimeScale(), 48000u);
  // GetTrack() looks up by id: 3 finds the second track, although there are only two. An unknown
  // id gives null.
  EXPECT_EQ(parsed.movie()->GetTrack(3), parsed.track(1));
  EXPECT_EQ(parsed.movie()->GetTrack(4), nullptr);
  EXPECT_NE(parsed.track(1)->GetTrakAtom()->FindChild("mdia/minf/stbl/stsd"), nullptr);
  EXPECT_EQ(parsed.track(1)->GetTrakAtom()->FindChild("mdia/minf/stbl/stco"), nullptr);
  // A path step has to match a whole box type; the start of "minf" finds nothing.
  EXPECT_EQ(parsed.track(1)->GetTrakAtom()->FindChild("mdia/mi"), nullptr);
}

TEST(MovieTest, ChildBoxesStayInsideTheirParent) {
  // The 'trak' claims more than the movie holds: it is not read.
  Bytes movie = mp4test::moov(1000, 1, {mp4test::trak(mp4test::TrackSpec())});
  // The movie's 8-byte header and its 'mvhd' come before the track.
  const size_t trakAt = 8 + mp4test::mvhd(1000, 1).size();
  // Box sizes are big-endian, so the third byte counts in units of 256: 0x7F makes the size at
  // least 0x7F00 = 32512 bytes, far more than this movie holds. The type and the content of the
  // track stay intact, so the size alone must rule it out.
  movie[trakAt + 2] = 0x7F;
  Parsed parsed(movie);
  ASSERT_NE(parsed.movie(), nullptr);
  EXPECT_TRUE(parsed.movie()->GetTracks().empty());
}

TEST(MovieTest, DeepNestingIsCut) {
  Bytes nested = box("free", Bytes());
  // Wraps from the inside out with two container types in turn. 5000 levels of 8-byte headers make
  // some 40 KB, small as a file but deep enough to exhaust the stack of a reader that recurses
  // without a limit. The test asks only that parsing returns with a movie, not what is kept of the
  // nesting.
  for (int i = 0; i < 5000; ++i) nested = box(i % 2 ? "trak" : "mdia", nested);
  Parsed parsed(box("moov", nested));
  EXPECT_NE(parsed.movie(), nullptr);
}

// ---- Sample entries and descriptions ----

const AP4_AudioSampleEntry* firstEntry(const Parsed& parsed) {
  const AP4_StsdAtom* stsd = dynamic_cast<AP4_StsdAtom*>(
      parsed.track()->GetTrakAtom()->FindChild("mdia/minf/stbl/stsd"));
  return stsd ? dynamic_cast<AP4_AudioSampleEntry*>(stsd->GetSampleEntry(0)) : nullptr;
}

// A complete file of three samples whose sample entry is replaced by the given bytes, so that one
// entry can be tested in an otherwise valid track.
Bytes fileWithEntry(const Bytes& entry) {
  mp4test::SimpleFile file = oneTrack(3);
  file.tracks[0].entry = entry;
  return mp4test::buildFile(file);
}

// Must come back byte for byte as the decoder info of the description.
const Bytes kConfig = {0x12, 0x10};

// `entry` is what gets written; the fields after it are what the reader must return. `mpeg` says
// whether description 0 is expected to be an MPEG sound description, which needs a usable 'esds'.
struct EntryCase {
  std::string name;
  mp4test::SoundEntry entry;
  unsigned version;
  uint32_t rate;
  uint16_t channels;
  uint32_t sampleSize;
  uint32_t bytesPerFrame;
  bool mpeg;
};

class SampleEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SampleEntryTest, ReadsFieldsAndFindsTheDescriptor) {
  const EntryCase& c = GetParam();
  Parsed parsed(fileWithEntry(mp4test::soundEntry(c.entry)));
  ASSERT_NE(parsed.track(), nullptr);
  const AP4_AudioSampleEntry* entry = firstEntry(parsed);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetQtVersion(), c.version);
  EXPECT_EQ(entry->GetSampleRate(), c.rate);
  EXPECT_EQ(entry->GetChannelCount(), c.channels);
  EXPECT_EQ(entry->GetSampleSize(), c.sampleSize);
  EXPECT_EQ(entry->GetBytesPerFrame(), c.bytesPerFrame);
  const AP4_MpegAudioSampleDescription* mpeg =
      dynamic_cast<AP4_MpegAudioSampleDescription*>(parsed.track()->GetSampleDescription(0));
  // Stops on a mismatch in either direction, so a description that should not be MPEG fails too.
  // The values checked below are those kEsds was built from.
  ASSERT_EQ(mpeg != nullptr, c.mpeg);
  if (mpeg) {
    EXPECT_EQ(mpeg->GetObjectTypeId(), 0x40);
    EXPECT_EQ(mpeg->GetAvgBitrate(), 96000u);
    // The size is asserted before the bytes are compared, because std::equal reads kConfig.size()
    // bytes from the pointer whatever the buffer holds.
    ASSERT_EQ(mpeg->GetDecoderInfo().GetDataSize(), kConfig.size());
    EXPECT_TRUE(std::equal(kConfig.begin(), kConfig.end(), mpeg->GetDecoderInfo().GetData()));
  }
}

// `children` are the raw bytes of the boxes inside the entry; fields not set here keep the
// defaults of SoundEntry.
mp4test::SoundEntry entryOf(const std::string& type, int version, const Bytes& children) {
  mp4test::SoundEntry e;
  e.type = type;
  e.version = version;
  e.children = children;
  return e;
}

EntryCase caseOf(std::string name, mp4test::SoundEntry e, unsigned version, uint32_t rate,
                 uint16_t channels, uint32_t sampleSize, uint32_t bytesPerFrame, bool mpeg) {
  return EntryCase{std::move(name), std::move(e), version, rate, channels, sampleSize, bytesPerFrame, mpeg};
}

// Initialised from kConfig, and kWave from this. Constants in one source file are initialised in
// the order of their definition, so the three must stay in this order.
const Bytes kEsds = mp4test::esds(0x40, kConfig, 96000);
// QuickTime puts the 'esds' one level down, in a 'wave' box among others. The small 'mp4a' before
// it and the eight zero bytes after it must not keep the reader from finding it.
const Bytes kWave = box("wave", concat({box("frma", ByteWriter().fourcc("mp4a").take()),
                                        box("mp4a", Bytes(4)), kEsds, Bytes(8)}));

std::vector<EntryCase> entryCases() {
  std::vector<EntryCase> cases;
  cases.push_back(caseOf("iso_esds", entryOf("mp4a", 0, kEsds), 0, 44100, 2, 16, 0, true));
  // The version-1 fields stand between the common fields and the children, so the reader must skip
  // them to reach 'wave'.
  mp4test::SoundEntry v1 = entryOf("mp4a", 1, kWave);
  v1.samplesPerPacket = 1024;
  v1.bytesPerFrame = 0;
  cases.push_back(caseOf("quicktime_v1_wave", v1, 1, 44100, 2, 16, 0, true));
  // The type contains a zero byte, so the string needs its length; built from the literal alone it
  // would end after "ms".
  mp4test::SoundEntry adpcm = entryOf(std::string("ms\0\x11", 4), 1, Bytes());
  adpcm.samplesPerPacket = 1017;
  adpcm.bytesPerFrame = 1024;
  cases.push_back(caseOf("quicktime_v1_adpcm", adpcm, 1, 44100, 2, 16, 1024, false));
  // Version 2 has its own wider fields. The rate 96000.75 loses its fraction, the channel count
  // 0x10006 is expected as its low 16 bits, 6, and 18 bytes per packet are 6 channels of 3 bytes.
  mp4test::SoundEntry v2 = entryOf("mp4a", 2, kWave);
  v2.rate64 = 96000.75;
  v2.channels32 = 0x10006;
  v2.bitsPerChannel = 24;
  v2.bytesPerAudioPacket = 18;
  cases.push_back(caseOf("quicktime_v2", v2, 2, 96000, 6, 24, 18, true));
  // A negative floating-point rate has no unsigned value, and converting it directly would be
  // undefined in C++; 0 is expected. The other version-2 fields are left at their defaults and
  // read as 0.
  mp4test::SoundEntry nan = entryOf("lpcm", 2, Bytes());
  nan.rate64 = -1;
  cases.push_back(caseOf("quicktime_v2_negative_rate", nan, 2, 0, 0, 0, 0, false));
  // ISO's version-1 entry keeps the version-0 layout: its children follow
  // at once.
  mp4test::SoundEntry iso1 = entryOf("mp4a", 1, kEsds);
  iso1.quickTimeFields = false;
  cases.push_back(caseOf("iso_v1", iso1, 0, 44100, 2, 16, 0, true));
  // The expected rate is 96000 - 65536 = 30464, the low 16 bits; the 'esds' is still found behind
  // it.
  mp4test::SoundEntry high = entryOf("mp4a", 0, kEsds);
  high.rate = 96000;  // does not fit 16 bits: ffmpeg writes 0
  cases.push_back(caseOf("rate_over_16_bits", high, 0, 96000 & 0xFFFF, 2, 16, 0, true));
  cases.push_back(caseOf("mp4a_without_esds", entryOf("mp4a", 0, Bytes()), 0, 44100, 2, 16, 0, false));
  // The box is there but ends before any decoder configuration, so its mere presence must not
  // produce an MPEG description.
  cases.push_back(caseOf("esds_without_config", entryOf("mp4a", 0, mp4test::fullBox("esds", 0, 0, {0x03, 0x03, 0, 1, 0})),
                         0, 44100, 2, 16, 0, false));
  cases.push_back(caseOf("encrypted", entryOf("enca", 0, kEsds), 0, 44100, 2, 16, 0, false));
  // Three bytes are missing at the end while the size field still counts them, so the box claims
  // to reach past its entry and is not used. The entry's own fields are still read.
  cases.push_back(caseOf("esds_outside_its_entry",
                         entryOf("mp4a", 0, Bytes(kEsds.begin(), kEsds.end() - 3)), 0, 44100, 2, 16, 0, false));
  return cases;
}

AKTEST_NAMED_CASES(Entries, SampleEntryTest, entryCases());

// The table above only shows that 'enca' gives no MPEG description; this shows which type it gives
// instead, even with a readable 'esds' inside.
TEST(SampleEntryTest, EncryptedEntryIsProtected) {
  Parsed parsed(fileWithEntry(mp4test::soundEntry(entryOf("enca", 0, kEsds))));
  ASSERT_NE(parsed.track(), nullptr);
  EXPECT_NE(dynamic_cast<AP4_ProtectedSampleDescription*>(parsed.track()->GetSampleDescription(0)), nullptr);
}

TEST(SampleEntryTest, WritesTheEntryAsTheFileHoldsIt) {
  const Bytes entry = mp4test::soundEntry(entryOf("mp4a", 0, kEsds));
  Parsed parsed(fileWithEntry(entry));
  const AP4_AudioSampleEntry* read = firstEntry(parsed);
  ASSERT_NE(read, nullptr);
  // Declared before the stream that writes into it, and read only after that stream is released.
  AP4_DataBuffer buffer;
  AP4_MemoryByteStream* memory = new AP4_MemoryByteStream(buffer);
  EXPECT_EQ(read->Write(*memory), AP4_SUCCESS);
  memory->Release();
  // Compares the whole entry, children included, so nothing may be lost or reordered between
  // reading and writing.
  EXPECT_EQ(Bytes(buffer.GetData(), buffer.GetData() + buffer.GetDataSize()), entry);
  EXPECT_EQ(read->GetSize(), entry.size());
}

// The same file as for sound, with only the handler changed. The track still exists, but its entry
// is not a sound entry and its samples are not listed.
TEST(SampleEntryTest, OtherTracksKeepPlainEntries) {
  mp4test::SimpleFile file = oneTrack(3);
  file.tracks[0].handler = "vide";
  Parsed parsed(mp4test::buildFile(file));
  ASSERT_NE(parsed.track(), nullptr);
  EXPECT_EQ(firstEntry(parsed), nullptr);
  EXPECT_EQ(parsed.track()->GetSampleCount(), 0u);
}

// ---- Sample tables ----

struct Expected {
  uint64_t offset;
  uint32_t size;
  uint64_t dts;
  uint32_t duration;
  int32_t cts;
  bool sync;
  uint32_t description;
};

// A track over hand-written tables.
Bytes tablesFile(const std::vector<Bytes>& tables, int entries = 1) {
  mp4test::TrackSpec spec;
  std::vector<Bytes> list;
  for (int i = 0; i < entries; ++i) list.push_back(mp4test::soundEntry(mp4test::SoundEntry()));
  spec.stsd = mp4test::stsd(list);
  spec.tables = tables;
  return concat({mp4test::ftyp(), mp4test::moov(1000, 1, {mp4test::trak(spec)})});
}

TEST(SampleTableTest, ListsTheSamplesOfTheTables) {
  // Three chunks: 2 samples, 2 samples, 1 sample; the last chunk uses the
  // second description.
  Parsed parsed(tablesFile({mp4test::stsz(0, 5, {10, 20, 30, 40, 50}),
                            mp4test::co64({1000, 0x100000000ull, 5000}),
                            mp4test::stsc({{1, 2, 1}, {3, 1, 2}}),
                            mp4test::stts({{3, 1024}, {2, 512}}),
                            mp4test::ctts(1, {{1, 0}, {2, -1024}, {2, 2048}}), mp4test::stss({1, 4})},
                           2));
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Track& track = *parsed.track();
  ASSERT_EQ(track.GetSampleCount(), 5u);
  // Row 3 is the second sample of chunk 2: its offset is the chunk's plus the 30 bytes of row 2,
  // and its time is 3 * 1024 = 3072. 'stss' {1, 4} marks rows 0 and 3. The second chunk lies past
  // 4 GiB, so offsets must keep 64 bits, and the version-1 'ctts' makes -1024 a signed value.
  const Expected expected[] = {{1000, 10, 0, 1024, 0, true, 0},
                               {1010, 20, 1024, 1024, -1024, false, 0},
                               {0x100000000ull, 30, 2048, 1024, -1024, false, 0},
                               {0x100000000ull + 30, 40, 3072, 512, 2048, true, 0},
                               {5000, 50, 3584, 512, 2048, false, 1}};
  // In order, backwards and again: the cursor of sequential reads must not
  // leak into random access.
  for (int pass = 0; pass < 3; ++pass) {
    for (int k = 0; k < 5; ++k) {
      const uint32_t i = pass == 1 ? 4 - k : k;
      AP4_Sample s;
      ASSERT_EQ(track.GetSample(i, s), AP4_SUCCESS);
      EXPECT_EQ(s.GetOffset(), expected[i].offset) << i;
      EXPECT_EQ(s.GetSize(), expected[i].size) << i;
      EXPECT_EQ(s.GetDts(), expected[i].dts) << i;
      EXPECT_EQ(s.GetDuration(), expected[i].duration) << i;
      EXPECT_EQ(s.GetCtsDelta(), expected[i].cts) << i;
      EXPECT_EQ(s.IsSync(), expected[i].sync) << i;
      EXPECT_EQ(s.GetDescriptionIndex(), expected[i].description) << i;
    }
  }
  AP4_Sample s;
  // An index equal to the count is already out of range.
  EXPECT_EQ(track.GetSample(5, s), AP4_ERROR_OUT_OF_RANGE);

  // A sample covers its start time but not its end: 1023 is still sample 0 and 1024 is sample 1.
  // The last one runs from 3584 to 4095, so 4096 finds nothing. The sync lookup goes backwards
  // only: sample 2 gives 0, although sample 3 is closer.
  const struct {
    uint64_t ts;
    AP4_Result result;
    uint32_t index;
    uint32_t sync;
  } lookups[] = {{0, AP4_SUCCESS, 0, 0},    {1023, AP4_SUCCESS, 0, 0}, {1024, AP4_SUCCESS, 1, 0},
                 {3071, AP4_SUCCESS, 2, 0}, {3072, AP4_SUCCESS, 3, 3}, {4095, AP4_SUCCESS, 4, 3},
                 {4096, AP4_ERROR_OUT_OF_RANGE, 0, 0}};
  for (const auto& l : lookups) {
    // A value no row expects, so a lookup that succeeds without setting the index is noticed.
    uint32_t index = 99;
    EXPECT_EQ(track.GetSampleIndexForTimeStamp(l.ts, index), l.result) << l.ts;
    if (l.result != AP4_SUCCESS) continue;
    EXPECT_EQ(index, l.index) << l.ts;
    EXPECT_EQ(track.GetNearestSyncSampleIndex(index), l.sync) << l.ts;
  }
}

TEST(SampleTableTest, CompactSizesAndConstantSizes) {
  // The values reach the upper part of each field: 15 fills 4 bits, and 200 and 60000 would turn
  // negative if read as signed. Three 4-bit sizes also leave half a byte over, and one size is 0.
  const struct {
    const char* name;
    Bytes sizes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"stz2_4", mp4test::stz2(4, {1, 15, 7}), {1, 15, 7}},
      {"stz2_8", mp4test::stz2(8, {200, 3, 0}), {200, 3, 0}},
      {"stz2_16", mp4test::stz2(16, {60000, 1, 2}), {60000, 1, 2}},
      {"stsz_constant", mp4test::stsz(9, 3), {9, 9, 9}},
  };
  for (const auto& c : cases) {
    Parsed parsed(tablesFile({c.sizes, mp4test::stco({100}), mp4test::stsc({{1, 3, 1}}),
                              mp4test::stts({{3, 10}})}));
    ASSERT_NE(parsed.track(), nullptr) << c.name;
    ASSERT_EQ(parsed.track()->GetSampleCount(), 3u) << c.name;
    // All three samples share the chunk at 100, so each starts where the one before ended. For
    // stz2_8 that is 100, 300 and 303.
    uint64_t offset = 100;
    for (uint32_t i = 0; i < 3; ++i) {
      AP4_Sample s;
      ASSERT_EQ(parsed.track()->GetSample(i, s), AP4_SUCCESS) << c.name;
      EXPECT_EQ(s.GetSize(), c.expected[i]) << c.name << " " << i;
      EXPECT_EQ(s.GetOffset(), offset) << c.name << " " << i;
      offset += c.expected[i];
    }
  }
}

// Tables that contradict each other leave the track without samples.
struct RefusedCase {
  std::string name;
  std::vector<Bytes> tables;
};

class RefusedTableTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTableTest, TrackHasNoSamples) {
  // Two descriptions are present, so a row has to name 3 to go past them.
  Parsed parsed(tablesFile(GetParam().tables, 2));
  // The track itself stays; only its samples are refused.
  ASSERT_NE(parsed.track(), nullptr);
  EXPECT_EQ(parsed.track()->GetSampleCount(), 0u);
  AP4_Sample s;
  EXPECT_EQ(parsed.track()->GetSample(0, s), AP4_ERROR_OUT_OF_RANGE);
  uint32_t index;
  EXPECT_EQ(parsed.track()->GetSampleIndexForTimeStamp(0, index), AP4_ERROR_OUT_OF_RANGE);
}

std::vector<RefusedCase> refusedCases() {
  // These four tables agree: four samples, two chunks of two, four durations of 10. Each case
  // below drops, replaces or adds one table.
  const Bytes sizes = mp4test::stsz(0, 4, {1, 2, 3, 4});
  const Bytes chunks = mp4test::stco({100, 200});
  const Bytes toChunk = mp4test::stsc({{1, 2, 1}});
  const Bytes times = mp4test::stts({{4, 10}});
  // Puts the tables in a fixed order, with optional ones such as 'stss' at the end.
  auto with = [&](const Bytes& s, const Bytes& c, const Bytes& sc, const Bytes& t,
                  const std::vector<Bytes>& extra = {}) {
    std::vector<Bytes> tables = {s, c, sc, t};
    tables.insert(tables.end(), extra.begin(), extra.end());
    return tables;
  };
  // Counts decide most cases: one sample in each of two chunks makes 2 where 4 are needed, and 3
  // durations leave the fourth sample without a time. Chunks, descriptions and sync samples count
  // from 1, so 0 is refused as well as a number past the end. Four 12-bit fields fill exactly the
  // 6 bytes given, so that box is refused for its field width, not for its length.
  return {
      {"no_sizes", {chunks, toChunk, times}},
      {"no_chunk_offsets", {sizes, toChunk, times}},
      {"no_sample_to_chunk", {sizes, chunks, times}},
      {"no_times", {sizes, chunks, toChunk}},
      {"sizes_past_their_box", with(mp4test::stsz(0, 5, {1, 2, 3, 4}), chunks, toChunk, times)},
      {"offsets_past_their_box",
       with(sizes, mp4test::fullBox("stco", 0, 0, ByteWriter().be32(3).be32(1).be32(2).take()), toChunk, times)},
      {"first_chunk_zero", with(sizes, chunks, mp4test::stsc({{0, 2, 1}}), times)},
      {"first_chunk_past_the_chunks", with(sizes, chunks, mp4test::stsc({{1, 1, 1}, {3, 2, 1}}), times)},
      {"chunks_not_ascending", with(sizes, chunks, mp4test::stsc({{2, 2, 1}, {1, 2, 1}}), times)},
      {"description_zero", with(sizes, chunks, mp4test::stsc({{1, 2, 0}}), times)},
      {"description_past_the_entries", with(sizes, chunks, mp4test::stsc({{1, 2, 3}}), times)},
      {"chunks_hold_fewer_samples", with(sizes, chunks, mp4test::stsc({{1, 1, 1}}), times)},
      {"times_cover_fewer_samples", with(sizes, chunks, toChunk, mp4test::stts({{3, 10}}))},
      {"sync_sample_zero", with(sizes, chunks, toChunk, times, {mp4test::stss({0})})},
      {"sync_sample_past_the_samples", with(sizes, chunks, toChunk, times, {mp4test::stss({5})})},
      {"sync_samples_not_ascending", with(sizes, chunks, toChunk, times, {mp4test::stss({3, 2})})},
      {"stz2_field_of_12_bits",
       with(mp4test::fullBox("stz2", 0, 0, ByteWriter().be24(0).u8(12).be32(4).fill(6).take()), chunks, toChunk, times)},
  };
}

AKTEST_NAMED_CASES(Tables, RefusedTableTest, refusedCases());

TEST(SampleTableTest, HugeCountsInSmallBoxesAllocateNothing) {
  // Counts of 2^32 - 1 that the boxes do not hold are refused before
  // anything is reserved; a constant size needs no list at all.
  const uint32_t huge = 0xFFFFFFFFu;
  Parsed refused(tablesFile({mp4test::fullBox("stsz", 0, 0, ByteWriter().be32(0).be32(huge).take()),
                             mp4test::stco({100}), mp4test::stsc({{1, huge, 1}}),
                             mp4test::stts({{huge, 1}})}));
  ASSERT_NE(refused.track(), nullptr);
  EXPECT_EQ(refused.track()->GetSampleCount(), 0u);
  // The same count with a size of 1000 for every sample: nothing has to be listed, so the box is
  // complete and the track is accepted.
  Parsed constant(tablesFile({mp4test::stsz(1000, huge), mp4test::stco({100}),
                              mp4test::stsc({{1, huge, 1}}), mp4test::stts({{huge, 1024}})}));
  ASSERT_NE(constant.track(), nullptr);
  EXPECT_EQ(constant.track()->GetSampleCount(), huge);
  AP4_Sample s;
  // Finding the last sample is pure arithmetic on the tables. Both products exceed 32 bits, the
  // offset being 100 + 1000 * 4294967294, so the casts keep the expected values from wrapping.
  // Reading its bytes fails because the file ends long before.
  ASSERT_EQ(constant.track()->GetSample(huge - 1, s), AP4_SUCCESS);
  EXPECT_EQ(s.GetOffset(), 100 + uint64_t(1000) * (huge - 1));
  EXPECT_EQ(s.GetDts(), uint64_t(1024) * (huge - 1));
  AP4_DataBuffer data;
  EXPECT_EQ(constant.track()->ReadSample(huge - 1, s, data), AP4_ERROR_OUT_OF_RANGE);
}

TEST(SampleTableTest, CompositionOffsetsPastTheTableAreZero) {
  // The only 'ctts' entry covers sample 0. Unlike an 'stts' that is too short, this does not cost
  // the track its samples.
  Parsed parsed(tablesFile({mp4test::stsz(4, 3), mp4test::stco({100}), mp4test::stsc({{1, 3, 1}}),
                            mp4test::stts({{3, 10}}), mp4test::ctts(0, {{1, 7}})}));
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Sample s;
  ASSERT_EQ(parsed.track()->GetSample(0, s), AP4_SUCCESS);
  EXPECT_EQ(s.GetCtsDelta(), 7);
  ASSERT_EQ(parsed.track()->GetSample(2, s), AP4_SUCCESS);
  EXPECT_EQ(s.GetCtsDelta(), 0);
}

// ---- Sound tables counted by frames ----

// A QuickTime sound track whose tables count `frames` PCM frames of
// `tableSize` bytes, in chunks of `perChunk` frames.
Bytes framesFile(const mp4test::SoundEntry& entry, uint32_t tableSize, uint32_t frames,
                 uint32_t perChunk, const std::vector<uint64_t>& chunks) {
  mp4test::TrackSpec spec;
  spec.stsd = mp4test::stsd({mp4test::soundEntry(entry)});
  std::vector<std::array<uint32_t, 3>> stsc = {{1, perChunk, 1}};
  spec.tables = {mp4test::stsz(tableSize, frames), mp4test::co64(chunks), mp4test::stsc(stsc),
                 mp4test::stts({{frames, 1}})};
  return concat({mp4test::ftyp("qt  "), mp4test::moov(1000, 1, {mp4test::trak(spec)})});
}

struct PacketCase {
  std::string name;
  Bytes file;
  // offset, size, dts, duration of each packet
  std::vector<std::array<uint64_t, 4>> packets;
};

// Here the reader must not hand out the single frames the tables count, but group them into
// packets.
class SoundPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(SoundPacketTest, SamplesArePackets) {
  const PacketCase& c = GetParam();
  Parsed parsed(c.file);
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Track& track = *parsed.track();
  ASSERT_EQ(track.GetSampleCount(), c.packets.size());
  for (uint32_t i = 0; i < c.packets.size(); ++i) {
    AP4_Sample s;
    ASSERT_EQ(track.GetSample(i, s), AP4_SUCCESS);
    EXPECT_EQ(s.GetOffset(), c.packets[i][0]) << i;
    EXPECT_EQ(s.GetSize(), c.packets[i][1]) << i;
    EXPECT_EQ(s.GetDts(), c.packets[i][2]) << i;
    EXPECT_EQ(s.GetDuration(), c.packets[i][3]) << i;
    EXPECT_TRUE(s.IsSync());
    uint32_t index = 0;
    // Asks for the last tick of the packet, which must still belong to it; the first tick after
    // the last packet must be refused, as checked below.
    ASSERT_EQ(track.GetSampleIndexForTimeStamp(c.packets[i][2] + c.packets[i][3] - 1, index), AP4_SUCCESS);
    EXPECT_EQ(index, i);
  }
  const std::array<uint64_t, 4>& last = c.packets.back();
  uint32_t index;
  EXPECT_EQ(track.GetSampleIndexForTimeStamp(last[2] + last[3], index), AP4_ERROR_OUT_OF_RANGE);
}

// Blocks of 1024 bytes that hold 1017 frames each. The explicit length keeps the zero byte in the
// type.
mp4test::SoundEntry adpcmEntry() {
  mp4test::SoundEntry e;
  e.type = std::string("ms\0\x11", 4);
  e.version = 1;
  e.samplesPerPacket = 1017;
  e.bytesPerFrame = 1024;
  return e;
}

std::vector<PacketCase> packetCases() {
  mp4test::SoundEntry twos;
  twos.type = "twos";
  // Starts from the PCM entry and fills the version-2 fields: 3 channels of 24 bits are 9 bytes a
  // frame.
  mp4test::SoundEntry v2 = twos;
  v2.type = "lpcm";
  v2.version = 2;
  v2.rate64 = 48000;
  v2.channels32 = 3;
  v2.bitsPerChannel = 24;
  v2.bytesPerAudioPacket = 9;
  v2.framesPerAudioPacket = 1;
  // Packets do not cross chunks. 2500 frames split into 1024, 1024 and 452, and 452 * 4 = 1808
  // bytes; the next chunk starts anew at 20000 with time 2500. In the one-byte case the frame is
  // still 2 channels of 2 bytes, so the remaining 476 frames take 1904 bytes. With 9-byte frames,
  // 1100 split into 1024 and 76, or 9216 and 684 bytes. The ADPCM blocks take their size from the
  // entry, not from the table's 1.
  return {
      // ADPCM blocks: 2034 frames per chunk are two blocks; the last chunk's
      // 1000 frames still take a whole block.
      {"adpcm_blocks",
       framesFile(adpcmEntry(), 1, 2034 * 2 + 1000, 2034, {100, 5000, 9000}),
       {{100, 1024, 0, 1017}, {1124, 1024, 1017, 1017}, {5000, 1024, 2034, 1017},
        {6024, 1024, 3051, 1017}, {9000, 1024, 4068, 1000}}},
      // PCM: up to 1024 frames a packet within each chunk.
      {"pcm_frames",
       framesFile(twos, 4, 2500 + 700, 2500, {100, 20000}),
       {{100, 4096, 0, 1024}, {4196, 4096, 1024, 1024}, {8292, 1808, 2048, 452},
        {20000, 2800, 2500, 700}}},
      // Version-0 PCM whose table counts 1-byte samples: frames are the
      // channels times the sample bytes.
      {"pcm_legacy_one_byte_frames", framesFile(twos, 1, 1500, 1500, {64}),
       {{64, 4096, 0, 1024}, {64 + 4096, 1904, 1024, 476}}},
      {"pcm_version_2", framesFile(v2, 9, 1100, 1100, {10}),
       {{10, 9216, 0, 1024}, {10 + 9216, 684, 1024, 76}}},
  };
}

AKTEST_NAMED_CASES(Frames, SoundPacketTest, packetCases());

TEST(SoundPacketTest, SamplesCountedByPacketStayAsListed) {
  // 'ima4' as ffmpeg writes it: 68-byte samples of 64 frames each.
  mp4test::SoundEntry ima4;
  ima4.type = "ima4";
  ima4.version = 1;
  ima4.samplesPerPacket = 64;
  mp4test::TrackSpec spec;
  spec.stsd = mp4test::stsd({mp4test::soundEntry(ima4)});
  // The table already counts packets: each sample has the full 68 bytes and lasts 64 ticks, the
  // entry's samplesPerPacket. Grouping them again would give fewer samples than the 3 expected.
  spec.tables = {mp4test::stsz(68, 3), mp4test::stco({40}), mp4test::stsc({{1, 3, 1}}),
                 mp4test::stts({{3, 64}})};
  Parsed parsed(concat({mp4test::ftyp("qt  "), mp4test::moov(1000, 1, {mp4test::trak(spec)})}));
  ASSERT_NE(parsed.track(), nullptr);
  ASSERT_EQ(parsed.track()->GetSampleCount(), 3u);
  AP4_Sample s;
  ASSERT_EQ(parsed.track()->GetSample(2, s), AP4_SUCCESS);
  // Two samples of 68 bytes come before it, and two times 64 ticks.
  EXPECT_EQ(s.GetOffset(), 40u + 136);
  EXPECT_EQ(s.GetSize(), 68u);
  EXPECT_EQ(s.GetDts(), 128u);
}

// ---- Reading samples ----

TEST(ReadSampleTest, ReadsTheBytesOfEachSample) {
  // Three to a chunk makes chunks of 3, 3, 3 and 1, so the loop crosses chunk borders. The bytes
  // are compared with what the builder was given.
  mp4test::SimpleFile file = oneTrack(10, 3);
  const Bytes bytes = mp4test::buildFile(file);
  Parsed parsed(bytes);
  ASSERT_NE(parsed.track(), nullptr);
  ASSERT_EQ(parsed.track()->GetSampleCount(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    AP4_Sample s;
    AP4_DataBuffer data;
    ASSERT_EQ(parsed.track()->ReadSample(i, s, data), AP4_SUCCESS);
    EXPECT_EQ(Bytes(data.GetData(), data.GetData() + data.GetDataSize()), file.tracks[0].samples[i]) << i;
  }
}

TEST(ReadSampleTest, SamplesPastTheEndOfACutFileFail) {
  mp4test::SimpleFile file = oneTrack(10, 3);
  Bytes bytes = mp4test::buildFile(file);
  // Cut inside the seventh sample.
  size_t keep = bytes.size();
  // The sample data ends the file, so taking off samples 9 to 6 leaves `keep` at the start of
  // sample 6. Five bytes more keep just its beginning.
  for (int i = 9; i >= 6; --i) keep -= file.tracks[0].samples[i].size();
  bytes.resize(keep + 5);
  Parsed parsed(bytes);
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Sample s;
  AP4_DataBuffer data;
  EXPECT_EQ(parsed.track()->ReadSample(5, s, data), AP4_SUCCESS);
  // Sample 6 starts inside the file and ends outside, sample 9 lies outside altogether; both give
  // the same error. The tables come before the data and are complete, so the track is still
  // listed.
  EXPECT_EQ(parsed.track()->ReadSample(6, s, data), AP4_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(parsed.track()->ReadSample(9, s, data), AP4_ERROR_OUT_OF_RANGE);
}

TEST(ReadSampleTest, ReadFailureIsPassedOn) {
  mp4test::SimpleFile file = oneTrack(4, 4);
  const Bytes bytes = mp4test::buildFile(file);
  const int64_t lastSample = static_cast<int64_t>(bytes.size() - file.tracks[0].samples[3].size());
  // The failure starts one byte into the last sample. Sample 2 ends exactly where that sample
  // begins and can still be read.
  Parsed parsed(bytes, lastSample + 1);
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Sample s;
  AP4_DataBuffer data;
  EXPECT_EQ(parsed.track()->ReadSample(2, s, data), AP4_SUCCESS);
  // The stream's own error must come through, distinct from the out-of-range error of a file that
  // is too short.
  EXPECT_EQ(parsed.track()->ReadSample(3, s, data), AP4_ERROR_READ_FAILED);
}

TEST(ReadSampleTest, OversizedSampleIsNotAllocated) {
  mp4test::TrackSpec spec;
  spec.stsd = mp4test::stsd({mp4test::soundEntry(mp4test::SoundEntry())});
  // The chunk starts at offset 0, inside the file, so the size of nearly 4 GiB alone has to cause
  // the refusal.
  spec.tables = {mp4test::stsz(0, 1, {0xFFFFFFF0u}), mp4test::stco({0}), mp4test::stsc({{1, 1, 1}}),
                 mp4test::stts({{1, 1}})};
  Parsed parsed(concat({mp4test::ftyp(), mp4test::moov(1000, 1, {mp4test::trak(spec)})}));
  ASSERT_NE(parsed.track(), nullptr);
  AP4_Sample s;
  AP4_DataBuffer data;
  EXPECT_EQ(parsed.track()->ReadSample(0, s, data), AP4_ERROR_OUT_OF_RANGE);
  // Shows that the size was checked against the file before the buffer was grown, not after.
  EXPECT_EQ(data.GetBufferSize(), 0u);
}

// The arguments are time, from-scale, to-scale: 90500 * 48000 / 1000 = 4344000. A from-scale of 0
// gives 0. With equal scales the value must return unchanged even where the product exceeds 64
// bits, and a result that does not fit, such as twice the largest value, stays at the maximum.
TEST(ConvertTimeTest, ScalesWithoutWrapping) {
  EXPECT_EQ(AP4_ConvertTime(90500, 1000, 48000), 4344000u);
  EXPECT_EQ(AP4_ConvertTime(1, 0, 48000), 0u);
  EXPECT_EQ(AP4_ConvertTime(0xFFFFFFFFFFFFFFFFull, 1000, 1000), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(AP4_ConvertTime(0xFFFFFFFFFFFFFFFFull, 1, 2), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(AP4_ConvertTime(0x7FFFFFFFFFFFFFFFull, 44100, 44100), 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace
