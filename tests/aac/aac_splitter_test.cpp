// The AAC splitter in the host's graph: connection and its refusals, the
// output pin's answers, playback through the decoder compared with faad,
// seeking, and a source that is still downloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/splitter_interfaces.h"
#include "host/testhost/graph.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "framework/class_ids.h"
#include "splitters/aac/aac_splitter.h"
#include "tests/aac/aac_test_support.h"

namespace {

const int64_t kFrame44k = 232199;

// Two ADTS frames of LC stereo at 44.1 kHz with payloads free of sync words.
std::vector<BYTE> twoFrames() {
  std::vector<BYTE> out;
  for (int f = 0; f < 2; ++f) {
    const BYTE header[] = {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC};  // 107 bytes
    out.insert(out.end(), header, header + 7);
    for (int i = 0; i < 100; ++i) out.push_back(static_cast<BYTE>(i & 0x7F));
  }
  return out;
}

// Source -> AAC splitter [-> AAC decoder] -> renderer, built in a graph.
class Playback {
 public:
  explicit Playback(host::CSourceFilter* source) : m_graph(host::CGraph::Create()), m_source(source) {
    HRESULT hr = S_OK;
    m_splitter = static_cast<CAACSplitter*>(CAACSplitter::CreateInstance(nullptr, &hr));
    m_splitter->NonDelegatingAddRef();
    m_graph->AddFilter(m_source, L"source");
    m_graph->AddFilter(m_splitter, L"splitter");
  }
  ~Playback() {
    m_graph->stop();
    if (m_decoder) m_decoder->NonDelegatingRelease();
    if (m_renderer) m_renderer->Release();
    m_splitter->NonDelegatingRelease();
    m_source->Release();
    m_graph->NonDelegatingRelease();
  }

  HRESULT connectSource() {
    IPin* input = host::CGraph::findPin(m_splitter, PINDIR_INPUT);
    const HRESULT hr = m_graph->connect(m_source->pin(), input);
    input->Release();
    return hr;
  }

  // The splitter's pin straight into a renderer that takes anything (the
  // packets), or through the decoder into a PCM renderer.
  bool connectOutput(bool decode) {
    IPin* out = host::CGraph::findPin(m_splitter, PINDIR_OUTPUT);
    if (!out) return false;
    m_renderer = host::CRendererFilter::Create(!decode);
    m_graph->AddFilter(m_renderer, L"renderer");
    bool ok;
    if (decode) {
      HRESULT hr = S_OK;
      m_decoder = static_cast<CAacDecodeFilter*>(CAacDecodeFilter::CreateInstance(nullptr, &hr));
      m_decoder->NonDelegatingAddRef();
      m_graph->AddFilter(m_decoder, L"decoder");
      IPin* in = nullptr;
      IPin* decoded = nullptr;
      m_decoder->FindPin(L"In", &in);
      m_decoder->FindPin(L"Out", &decoded);
      ok = m_graph->connect(out, in) == S_OK && m_graph->connect(decoded, m_renderer->pin()) == S_OK;
      in->Release();
      decoded->Release();
    } else {
      ok = m_graph->connect(out, m_renderer->pin()) == S_OK;
    }
    out->Release();
    return ok;
  }

  bool seek(REFERENCE_TIME t) {
    IMediaSeeking* seeking = nullptr;
    if (FAILED(m_splitter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
      return false;
    const HRESULT hr =
        seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    seeking->Release();
    return SUCCEEDED(hr);
  }

  LONGLONG duration() {
    IMediaSeeking* seeking = nullptr;
    LONGLONG d = -1;
    if (SUCCEEDED(m_splitter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
      seeking->GetDuration(&d);
      seeking->Release();
    }
    return d;
  }

  bool playToEnd() {
    return m_graph->run() == S_OK && m_graph->waitForCompletion(20000) == EC_COMPLETE;
  }

  host::CGraph* graph() { return m_graph; }
  CAACSplitter* splitter() { return m_splitter; }
  host::CRendererFilter* renderer() { return m_renderer; }

 private:
  host::CGraph* m_graph;
  host::CSourceFilter* m_source;
  CAACSplitter* m_splitter = nullptr;
  CAacDecodeFilter* m_decoder = nullptr;
  host::CRendererFilter* m_renderer = nullptr;
};

std::vector<int16_t> asSamples(const std::vector<BYTE>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

TEST(AacSplitterTest, ReportsNoClassId) {
  Playback playback(host::CSourceFilter::CreateFromMemory(twoFrames()));
  CLSID clsid = CLSID_AACSplitter;
  EXPECT_EQ(playback.splitter()->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
}

TEST(AacSplitterTest, ConnectionRefusals) {
  std::vector<BYTE> garbageInFront = {0x00, 0x01};
  const std::vector<BYTE> frames = twoFrames();
  garbageInFront.insert(garbageInFront.end(), frames.begin(), frames.end());
  std::vector<BYTE> oneFrame(frames.begin(), frames.begin() + 107);
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    bool connects;
  } cases[] = {
      {"two_frames", frames, true},
      {"garbage_in_front", garbageInFront, false},
      {"one_frame", oneFrame, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    Playback playback(host::CSourceFilter::CreateFromMemory(c.bytes));
    EXPECT_EQ(SUCCEEDED(playback.connectSource()), c.connects) << c.name;
    IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
    EXPECT_EQ(out != nullptr, c.connects) << c.name;
    if (out) out->Release();
  }
}

TEST(AacSplitterTest, OutputPin) {
  Playback playback(host::CSourceFilter::CreateFromMemory(twoFrames()));
  ASSERT_EQ(playback.connectSource(), S_OK);
  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  PIN_INFO info;
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"AACSplitterOutputPin");
  if (info.pFilter) info.pFilter->Release();

  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  LONG bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(nullptr), E_POINTER);
  // The bitrate is the first frame's byte rate, and is answered unconnected.
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 44100 * 107 / 1024 * 8);
  WORD channels = 0;
  EXPECT_EQ(audio->GetChannels(&channels), E_FAIL);
  audio->Release();
  out->Release();
}

class AacSplitterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aktest::haveTools({"ffmpeg", "faad"})) GTEST_SKIP() << "ffmpeg and faad needed";
    m_path = m_dir.path("in.aac");
    ASSERT_TRUE(aactest::makeAdts(aactest::stereoSource(44100, 4), m_path));
    ASSERT_TRUE(aactest::decodeWithFaad(m_path, &m_reference));
  }
  aktest::TempDir m_dir;
  std::string m_path;
  aactest::Wav m_reference;
};

TEST_F(AacSplitterFileTest, PlaysAsFaadDecodes) {
  Playback playback(host::CSourceFilter::CreateFromFile(m_path));
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutput(true));
  EXPECT_NEAR(static_cast<double>(playback.duration()), 4e7, 0.05e7);
  ASSERT_TRUE(playback.playToEnd());
  EXPECT_TRUE(asSamples(playback.renderer()->pcm()) == m_reference.samples);
  EXPECT_EQ(playback.renderer()->endOfStreams(), 1);

  IPin* out = host::CGraph::findPin(playback.splitter(), PINDIR_OUTPUT);
  if (!out) {
    // The pin is connected; find it through the enumeration instead.
    IEnumPins* pins = nullptr;
    playback.splitter()->EnumPins(&pins);
    pins->Next(1, &out, nullptr);
    pins->Release();
  }
  IGetAudioInfo* audio = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IGetAudioInfo, reinterpret_cast<void**>(&audio)), S_OK);
  WORD channels = 0, tag = 0;
  DWORD rate = 0;
  EXPECT_EQ(audio->GetChannels(&channels), S_OK);
  EXPECT_EQ(audio->GetFormatTag(&tag), S_OK);
  EXPECT_EQ(audio->GetSampleRate(&rate), S_OK);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(tag, 0xFF);
  EXPECT_EQ(rate, 44100u);
  audio->Release();
  out->Release();
}

TEST_F(AacSplitterFileTest, DownloadingSourcePlaysTheSame) {
  host::CSourceFilter* source = host::CSourceFilter::CreateFromFile(m_path);
  LONGLONG length = 0;
  source->pin()->GetLength(&length);
  // Reads past what has arrived wait for it, the container's open too.
  source->simulateDownload(4096);
  source->startDownloadThread(length / 50 + 1, 2);
  Playback playback(source);
  ASSERT_EQ(playback.connectSource(), S_OK);
  ASSERT_TRUE(playback.connectOutput(true));
  ASSERT_TRUE(playback.playToEnd());
  source->stopDownloadThread();
  EXPECT_TRUE(asSamples(playback.renderer()->pcm()) == m_reference.samples);
}

// After a seek the packets start at the seek time, and the decoded audio is
// the file's audio from there, within one frame.
TEST_F(AacSplitterFileTest, SeekStartsAtTheSeekTime) {
  const REFERENCE_TIME seekTimes[] = {0, 10000000, 25000000, 2 * kFrame44k + 5};
  for (REFERENCE_TIME t : seekTimes) {
    {
      Playback packets(host::CSourceFilter::CreateFromFile(m_path));
      ASSERT_EQ(packets.connectSource(), S_OK);
      ASSERT_TRUE(packets.connectOutput(false));
      ASSERT_TRUE(packets.seek(t));
      ASSERT_TRUE(packets.playToEnd());
      const std::vector<host::NewSegmentCall> segments = packets.renderer()->newSegments();
      ASSERT_FALSE(segments.empty());
      EXPECT_EQ(segments.back().start, t);
      const std::vector<host::ReceivedSample> samples = packets.renderer()->samples();
      ASSERT_FALSE(samples.empty());
      EXPECT_EQ(samples.front().start, 0) << t;
      EXPECT_TRUE(samples.front().discontinuity);
    }

    Playback playback(host::CSourceFilter::CreateFromFile(m_path));
    ASSERT_EQ(playback.connectSource(), S_OK);
    ASSERT_TRUE(playback.connectOutput(true));
    ASSERT_TRUE(playback.seek(t));
    ASSERT_TRUE(playback.playToEnd());
    const std::vector<host::ReceivedSample> samples = playback.renderer()->samples();
    ASSERT_FALSE(samples.empty());
    // FAAD2 gives nothing for the first frame it decodes.
    EXPECT_EQ(samples.front().start, kFrame44k) << t;

    // The audio is faad's from a whole frame within one frame of the seek
    // point. It is not bit-exact: FAAD2 starts afresh there, without the
    // frames before, and differs from the continuous decode by a unit or so.
    const std::vector<int16_t> pcm = asSamples(playback.renderer()->pcm());
    const size_t frame = 2 * 1024;
    const size_t frames = 10;
    ASSERT_GT(pcm.size(), frames * frame);
    auto maxDifference = [&](int64_t k) {
      int worst = 1 << 16;
      const size_t at = static_cast<size_t>(k) * frame;
      if (k < 0 || at + frames * frame > m_reference.samples.size()) return worst;
      worst = 0;
      for (size_t i = 0; i < frames * frame; ++i)
        worst = std::max(worst, std::abs(pcm[i] - m_reference.samples[at + i]));
      return worst;
    };
    const int64_t expectedFrame = t / kFrame44k;
    int best = 1 << 16;
    for (int64_t k = expectedFrame - 1; k <= expectedFrame + 1; ++k)
      best = std::min(best, maxDifference(k));
    EXPECT_LE(best, 2) << "seek to " << t;
  }
}

}  // namespace
