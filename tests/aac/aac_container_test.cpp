// The ADTS container over the host's source: synthetic streams as byte
// arrays, and real files made by ffmpeg compared with ffprobe's frames.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/testhost/source_filter.h"
#include "splitters/aac/aac_container.h"
#include "tests/aac/aac_test_support.h"

namespace {

using aactest::ProbedFrame;

struct FrameSpec {
  int payload = 100;
  int frequencyIndex = 4;  // 44.1 kHz
  int channels = 2;
  bool crc = false;
  int id = 0;
  int profile = 1;
};

// One ADTS frame; its payload bytes stay below 0x80, so no sync word hides
// in them.
std::vector<BYTE> adtsFrame(const FrameSpec& spec, BYTE seed = 0) {
  const int headerLength = spec.crc ? 9 : 7;
  const int length = headerLength + spec.payload;
  std::vector<BYTE> f = {
      0xFF,
      static_cast<BYTE>(0xF0 | (spec.id << 3) | (spec.crc ? 0 : 1)),
      static_cast<BYTE>((spec.profile << 6) | (spec.frequencyIndex << 2) | (spec.channels >> 2)),
      static_cast<BYTE>(((spec.channels & 3) << 6) | ((length >> 11) & 3)),
      static_cast<BYTE>((length >> 3) & 0xFF),
      static_cast<BYTE>(((length & 7) << 5) | 0x1F),
      0xFC};
  if (spec.crc) f.insert(f.end(), {0xAB, 0xCD});
  for (int i = 0; i < spec.payload; ++i) f.push_back(static_cast<BYTE>((seed + i * 7) & 0x7F));
  return f;
}

void append(std::vector<BYTE>* out, const std::vector<BYTE>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

std::vector<BYTE> frames(int count, const FrameSpec& spec = FrameSpec()) {
  std::vector<BYTE> out;
  for (int i = 0; i < count; ++i) append(&out, adtsFrame(spec, static_cast<BYTE>(i)));
  return out;
}

// A container over a memory or file source of the host; takes over the
// creator's reference on the source.
class Opened {
 public:
  explicit Opened(host::CSourceFilter* source) : m_source(source) {
    if (!m_source) return;
    IAsyncReader* reader = nullptr;
    m_source->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    ContainerInput readerInput;
    makeContainerInput(reader, &readerInput);
    m_container.reset(new CAACContainer(readerInput));
    reader->Release();
  }
  ~Opened() {
    m_container.reset();
    if (m_source) m_source->Release();
  }
  CAACContainer* operator->() { return m_container.get(); }
  CAACContainer& container() { return *m_container; }
  host::CSourceFilter* source() { return m_source; }

  // Every packet up to the end of the stream.
  MediaPacketList readAll() {
    MediaPacketList all;
    MediaPacketList batch;
    while (m_container->readPackets(batch) && !batch.empty()) all.splice(all.end(), batch);
    return all;
  }

 private:
  host::CSourceFilter* m_source;
  std::unique_ptr<CAACContainer> m_container;
};

std::vector<BYTE> payloadOf(const CMediaPacket& packet) {
  const BYTE* data = reinterpret_cast<const BYTE*>(packet.m_data.data());
  return std::vector<BYTE>(data, data + packet.m_data.size());
}

TEST(AacContainerTest, SecondHeaderMustFollowWithinTwoBytes) {
  const struct {
    int gap;
    bool opens;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}};
  for (const auto& c : cases) {
    std::vector<BYTE> file = adtsFrame(FrameSpec());
    file.insert(file.end(), static_cast<size_t>(c.gap), 0x00);
    append(&file, frames(3));
    Opened opened(host::CSourceFilter::CreateFromMemory(file));
    EXPECT_EQ(opened->open(), c.opens) << "gap " << c.gap;
  }
}

TEST(AacContainerTest, RefusesStreamsWithoutTwoFrames) {
  const std::vector<std::vector<BYTE>> files = {
      {},
      {0xFF, 0xF1, 0x50},
      adtsFrame(FrameSpec()),
      // Fewer than nine bytes behind the first frame.
      [] {
        std::vector<BYTE> f = adtsFrame(FrameSpec());
        f.insert(f.end(), {0xFF, 0xF1, 0x50, 0x80, 0x0E, 0x7F, 0xFC, 0x01});
        return f;
      }(),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    Opened opened(host::CSourceFilter::CreateFromMemory(files[i]));
    TrackList tracks;
    // Either open fails, or it finds no ADTS header at byte 0 and offers no track.
    if (opened->open()) {
      EXPECT_FALSE(opened->getTracks(tracks)) << i;
    }
  }
}

TEST(AacContainerTest, GarbageInFrontGivesNoTrack) {
  std::vector<BYTE> file = {0x49, 0x44, 0x33, 0x04, 0x00};
  append(&file, frames(5));
  Opened opened(host::CSourceFilter::CreateFromMemory(file));
  EXPECT_TRUE(opened->open());
  TrackList tracks;
  EXPECT_FALSE(opened->getTracks(tracks));
  EXPECT_TRUE(tracks.empty());
}

struct TrackCase {
  const char* name;
  FrameSpec spec;
  int channels;
  int sampleRate;
  std::vector<BYTE> config;
};

TEST(AacContainerTest, TrackFromTheFirstHeader) {
  FrameSpec stereo;
  FrameSpec at48k;
  at48k.frequencyIndex = 3;
  FrameSpec config7;
  config7.channels = 7;
  FrameSpec config0;
  config0.channels = 0;
  FrameSpec main;
  main.profile = 0;
  main.channels = 1;
  const TrackCase cases[] = {
      {"stereo_44100", stereo, 2, 44100, {0x12, 0x10}},
      {"stereo_48000", at48k, 2, 48000, {0x11, 0x90}},
      {"config_7_counts_as_2", config7, 2, 44100, {0x12, 0x38}},
      {"config_0", config0, 0, 44100, {0x12, 0x00}},
      {"main_mono", main, 1, 44100, {0x0A, 0x08}},
  };
  for (const TrackCase& c : cases) {
    Opened opened(host::CSourceFilter::CreateFromMemory(frames(4, c.spec)));
    ASSERT_TRUE(opened->open()) << c.name;
    TrackList tracks;
    ASSERT_TRUE(opened->getTracks(tracks)) << c.name;
    ASSERT_EQ(tracks.size(), 1u);
    const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
    EXPECT_EQ(track->m_id, 1);
    EXPECT_EQ(track->m_channels, c.channels) << c.name;
    EXPECT_EQ(track->m_sampleRate, c.sampleRate) << c.name;
    EXPECT_EQ(track->m_formatTag, 0xFF);
    EXPECT_EQ(track->m_bitsPerSample, 16);
    EXPECT_EQ(track->m_blockAlign, 107);
    EXPECT_EQ(track->m_avgBytesPerSec, c.sampleRate * 107 / 1024);
    const BYTE* config = reinterpret_cast<const BYTE*>(track->m_codecPrivate.data());
    EXPECT_EQ(std::vector<BYTE>(config, config + track->m_codecPrivate.size()), c.config)
        << c.name;
    // One media type: raw AAC with the AudioSpecificConfig behind the
    // WAVEFORMATEX, counted in cbSize.
    ASSERT_EQ(track->m_mediaTypes.size(), 1u);
    const CMediaType& type = *track->m_mediaTypes[0];
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RAW_AAC1));
    ASSERT_EQ(type.FormatLength(), 18u + c.config.size());
    EXPECT_EQ(type.Format()[16], c.config.size());
    EXPECT_EQ(std::vector<BYTE>(type.Format() + 18, type.Format() + 20), c.config);
  }
}

TEST(AacContainerTest, PacketsArePayloadsWithTimes) {
  FrameSpec crc;
  crc.crc = true;
  FrameSpec at48k;
  at48k.frequencyIndex = 3;
  const struct {
    const char* name;
    FrameSpec spec;
    int64_t frameDuration;
  } cases[] = {{"plain", FrameSpec(), 232199}, {"crc", crc, 232199}, {"48k", at48k, 213333}};
  for (const auto& c : cases) {
    const int count = 6;
    Opened opened(host::CSourceFilter::CreateFromMemory(frames(count, c.spec)));
    ASSERT_TRUE(opened->open()) << c.name;
    ASSERT_TRUE(opened->seek(0));
    MediaPacketList packets = opened.readAll();
    ASSERT_EQ(packets.size(), static_cast<size_t>(count)) << c.name;
    int i = 0;
    for (const MediaPacketPtr& packet : packets) {
      std::vector<BYTE> expected = adtsFrame(c.spec, static_cast<BYTE>(i));
      expected.erase(expected.begin(), expected.begin() + (c.spec.crc ? 9 : 7));
      EXPECT_EQ(payloadOf(*packet), expected) << c.name << " packet " << i;
      EXPECT_EQ(packet->m_streamId, 1);
      EXPECT_EQ(packet->m_start, i * c.frameDuration);
      EXPECT_EQ(packet->m_stop, (i + 1) * c.frameDuration);
      EXPECT_TRUE(packet->m_syncPoint);
      EXPECT_FALSE(packet->m_discontinuity);
      ++i;
    }
  }
}

TEST(AacContainerTest, PassesOverHeadersThatDoNotMatchTheFirst) {
  FrameSpec mono;
  mono.channels = 1;
  FrameSpec mpeg2;
  mpeg2.id = 1;
  std::vector<BYTE> file = frames(3);
  append(&file, adtsFrame(mono, 50));
  append(&file, adtsFrame(mpeg2, 60));
  append(&file, adtsFrame(FrameSpec(), 70));
  // Garbage between frames is skipped too.
  file.insert(file.end(), 40, 0x11);
  append(&file, adtsFrame(FrameSpec(), 80));
  Opened opened(host::CSourceFilter::CreateFromMemory(file));
  ASSERT_TRUE(opened->open());
  opened->seek(0);
  MediaPacketList packets = opened.readAll();
  std::vector<int> firstBytes;
  for (const MediaPacketPtr& p : packets) firstBytes.push_back(payloadOf(*p)[0]);
  EXPECT_EQ(firstBytes, (std::vector<int>{0, 1, 2, 70, 80}));
}

TEST(AacContainerTest, TruncatedLastFrameEndsTheStream) {
  std::vector<BYTE> file = frames(5);
  std::vector<BYTE> last = adtsFrame(FrameSpec(), 9);
  file.insert(file.end(), last.begin(), last.begin() + 60);
  Opened opened(host::CSourceFilter::CreateFromMemory(file));
  ASSERT_TRUE(opened->open());
  opened->seek(0);
  EXPECT_EQ(opened.readAll().size(), 5u);
  MediaPacketList more;
  EXPECT_FALSE(opened->readPackets(more));
}

TEST(AacContainerTest, DurationFromTheAverageByteRate) {
  std::vector<BYTE> file;
  std::vector<int64_t> byteRates;
  const int sizes[] = {100, 300, 200, 500, 150, 250};
  for (int payload : sizes) {
    FrameSpec spec;
    spec.payload = payload;
    append(&file, adtsFrame(spec));
    byteRates.push_back(44100LL * (payload + 7) / 1024);
  }
  const int64_t length = static_cast<int64_t>(file.size());
  Opened opened(host::CSourceFilter::CreateFromMemory(file));
  ASSERT_TRUE(opened->open());
  int64_t total = 0;
  for (int64_t rate : byteRates) total += rate;
  EXPECT_EQ(opened->m_duration, length * 10000000 / (total / 6));
  // Reading counts no frame twice.
  opened->seek(0);
  EXPECT_EQ(opened.readAll().size(), 6u);
  EXPECT_EQ(opened->m_duration, length * 10000000 / (total / 6));
  // The track's byte rate and block align are the first frame's.
  TrackList tracks;
  ASSERT_TRUE(opened->getTracks(tracks));
  const CAudioTrack* track = static_cast<CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_avgBytesPerSec, byteRates[0]);
  EXPECT_EQ(track->m_blockAlign, 107);
  EXPECT_TRUE(opened->m_stopAtStopPosition);
}

TEST(AacContainerTest, DownloadingSourceIsNotScannedWhole) {
  const std::vector<BYTE> all = frames(40);
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(all);
  source->simulateDownload(static_cast<LONGLONG>(all.size()) - 1);
  Opened opened(source);
  ASSERT_TRUE(opened->open());
  // The splitter must not end a growing stream at its stop position.
  EXPECT_FALSE(opened->m_stopAtStopPosition);
  EXPECT_GT(opened->m_duration, 0);
  source->advanceDownload(1);
}

TEST(AacContainerTest, SeekStartsPacketsAtTheSeekTime) {
  Opened opened(host::CSourceFilter::CreateFromMemory(frames(50)));
  ASSERT_TRUE(opened->open());
  opened->m_prereadTarget = 0;
  const struct {
    REFERENCE_TIME time;
    REFERENCE_TIME firstStart;
  } cases[] = {{0, 0}, {-5000000, 0}, {4000000, 4000000}, {10000001, 10000001}};
  for (const auto& c : cases) {
    ASSERT_TRUE(opened->seek(c.time));
    MediaPacketList packets;
    ASSERT_TRUE(opened->readPackets(packets));
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front()->m_start, c.firstStart) << c.time;
  }
  // With every frame counted, a time inside frame 4 plays from its start.
  ASSERT_TRUE(opened->seek(4 * 232199 + 116100));
  MediaPacketList packets;
  ASSERT_TRUE(opened->readPackets(packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(payloadOf(*packets.front())[0], 4);
}

TEST(AacContainerTest, SeekIntoADownloadGoesByTheByteShare) {
  // Frames of two sizes: the byte share of a time is not its frame's start.
  std::vector<BYTE> file;
  for (int i = 0; i < 40; ++i) {
    FrameSpec spec;
    spec.payload = i < 20 ? 100 : 300;
    append(&file, adtsFrame(spec, static_cast<BYTE>(i)));
  }
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(file);
  source->simulateDownload(static_cast<LONGLONG>(file.size()) - 1);
  Opened opened(source);
  ASSERT_TRUE(opened->open());
  source->advanceDownload(1);
  opened->m_prereadTarget = 0;
  const int64_t duration = opened->m_duration;
  ASSERT_GT(duration, 0);
  // Halfway in time is byte 6,000 of 10,280: inside frame 27's payload, so
  // the next frame found is 28; packets are timed from the seek time.
  ASSERT_TRUE(opened->seek(duration / 2));
  MediaPacketList packets;
  ASSERT_TRUE(opened->readPackets(packets));
  ASSERT_FALSE(packets.empty());
  const double byteShare = static_cast<double>(file.size()) / 2;
  const int expected = 20 + static_cast<int>((byteShare - 20 * 107) / 307) + 1;
  EXPECT_EQ(payloadOf(*packets.front())[0], expected);
  EXPECT_EQ(packets.front()->m_start, duration / 2);
}

TEST(AacContainerTest, SeekWithoutDurationPlaysFromTheStart) {
  // No header at byte 0: open finds no frame and leaves the duration 0.
  std::vector<BYTE> file = {0x00};
  append(&file, frames(5));
  Opened opened(host::CSourceFilter::CreateFromMemory(file));
  ASSERT_TRUE(opened->open());
  EXPECT_EQ(opened->m_duration, 0);
  opened->m_prereadTarget = -1;
  // No byte position for a time, and no division by the zero duration:
  // the stream is positioned at its start.
  EXPECT_TRUE(opened->seek(30000000));
  LONGLONG position = -1;
  ASSERT_EQ(opened.source()->pin()->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
}

// Real files from ffmpeg: the packets are ffprobe's frames without their
// headers.
struct RealCase {
  const char* name;
  aactest::AdtsSource source;
  int channels;
  int sampleRate;
  bool crc;
  bool truncate;
};

class AacContainerRealFileTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(AacContainerRealFileTest, PacketsEqualFfprobeFrames) {
  if (!aktest::haveTools({"ffmpeg", "ffprobe"})) GTEST_SKIP() << "ffmpeg and ffprobe needed";
  const RealCase& c = GetParam();
  aktest::TempDir dir;
  std::string path = dir.path("in.aac");
  ASSERT_TRUE(aactest::makeAdts(c.source, path));
  std::vector<BYTE> file = aktest::readFile(path);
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
  std::vector<ProbedFrame> probed;
  ASSERT_TRUE(aactest::probeFrames(path, &probed));
  // Only whole frames are delivered; ffprobe lists a cut last frame with
  // the bytes that are left.
  while (!probed.empty()) {
    const ProbedFrame& last = probed.back();
    const BYTE* h = &file[static_cast<size_t>(last.pos)];
    if (last.pos + 7 <= static_cast<int64_t>(file.size()) &&
        (((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5)) == last.size)
      break;
    probed.pop_back();
  }

  Opened opened(host::CSourceFilter::CreateFromFile(path));
  ASSERT_TRUE(opened->open());
  TrackList tracks;
  ASSERT_TRUE(opened->getTracks(tracks));
  const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
  EXPECT_EQ(track->m_channels, c.channels);
  EXPECT_EQ(track->m_sampleRate, c.sampleRate);

  opened->seek(0);
  MediaPacketList packets = opened.readAll();
  ASSERT_EQ(packets.size(), probed.size());
  const int header = c.crc ? 9 : 7;
  const int64_t frameDuration = 10240000000LL / c.sampleRate;
  size_t i = 0;
  for (const MediaPacketPtr& packet : packets) {
    const ProbedFrame& f = probed[i];
    const std::vector<BYTE> expected(file.begin() + f.pos + header, file.begin() + f.pos + f.size);
    ASSERT_EQ(payloadOf(*packet), expected) << "frame " << i;
    EXPECT_EQ(packet->m_start, static_cast<int64_t>(i) * frameDuration);
    ++i;
  }
  // The whole-file scan counts every frame; the estimate lies within a frame
  // per second of what the frames last.
  if (!c.truncate) {
    const double seconds = static_cast<double>(probed.size()) * 1024 / c.sampleRate;
    EXPECT_NEAR(static_cast<double>(opened->m_duration) / 1e7, seconds, 0.05 * seconds);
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

INSTANTIATE_TEST_SUITE_P(Files, AacContainerRealFileTest, ::testing::ValuesIn(kRealCases),
                         [](const ::testing::TestParamInfo<RealCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
