// Damaged input for the ADTS container and the AAC decoder: a seeded run of
// mutated files (from a real ADTS file made by ffmpeg and hand-made edge
// headers) opened, read and seeked to the end over a memory source, and
// mutated frames and decoder configs through the decoder. Nothing may
// crash, hang or read out of bounds; every packet keeps its invariants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/media_types.h"
#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "splitters/aac/aac_container.h"
#include "framework/codecs/aac_config.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<BYTE>;

// A deterministic generator: the raw engine output only, so every library
// gives the same sequence.
class Rng {
 public:
  explicit Rng(uint32_t seed) : m_engine(seed) {}
  uint32_t next() { return static_cast<uint32_t>(m_engine()); }
  // Uniform enough in [0, n) for n > 0.
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

 private:
  std::mt19937 m_engine;
};

// One hand-made ADTS frame; payload bytes below 0x80 hold no sync word.
Bytes adtsFrame(int payload, int frequencyIndex = 4, int channels = 2, bool crc = false,
                int profile = 1) {
  const int length = (crc ? 9 : 7) + payload;
  Bytes f = {0xFF,
             static_cast<BYTE>(0xF0 | (crc ? 0 : 1)),
             static_cast<BYTE>((profile << 6) | ((frequencyIndex & 0xF) << 2) | (channels >> 2)),
             static_cast<BYTE>(((channels & 3) << 6) | ((length >> 11) & 3)),
             static_cast<BYTE>((length >> 3) & 0xFF),
             static_cast<BYTE>(((length & 7) << 5) | 0x1F),
             0xFC};
  if (crc) {
    f.push_back(0x12);
    f.push_back(0x34);
  }
  for (int i = 0; i < payload; ++i) f.push_back(static_cast<BYTE>((i * 13) & 0x7F));
  return f;
}

Bytes repeatFrames(int count, int payload, int frequencyIndex = 4, int channels = 2,
                   bool crc = false) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes f = adtsFrame(payload, frequencyIndex, channels, crc);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The start of every whole frame, following the length fields from byte 0.
std::vector<size_t> frameStarts(const Bytes& file) {
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos + 7 <= file.size() && file[pos] == 0xFF && (file[pos + 1] & 0xF0) == 0xF0) {
    const size_t length =
        ((file[pos + 3] & 3u) << 11) | (static_cast<size_t>(file[pos + 4]) << 3) |
        (file[pos + 5] >> 5);
    if (length < 7) break;
    starts.push_back(pos);
    pos += length;
  }
  return starts;
}

void setFrameLength(Bytes* f, size_t at, int length) {
  if (at + 7 > f->size()) return;
  (*f)[at + 3] = static_cast<BYTE>(((*f)[at + 3] & 0xFC) | ((length >> 11) & 3));
  (*f)[at + 4] = static_cast<BYTE>((length >> 3) & 0xFF);
  (*f)[at + 5] = static_cast<BYTE>(((*f)[at + 5] & 0x1F) | ((length & 7) << 5));
}

void setChannels(Bytes* f, size_t at, int channels) {
  if (at + 7 > f->size()) return;
  (*f)[at + 2] = static_cast<BYTE>(((*f)[at + 2] & 0xFE) | ((channels >> 2) & 1));
  (*f)[at + 3] = static_cast<BYTE>(((*f)[at + 3] & 0x3F) | ((channels & 3) << 6));
}

void setFrequencyIndex(Bytes* f, size_t at, int index) {
  if (at + 7 > f->size()) return;
  (*f)[at + 2] = static_cast<BYTE>(((*f)[at + 2] & 0xC3) | ((index & 0xF) << 2));
}

// The hand-made inputs: edge headers at the first and a later frame.
std::vector<Bytes> edgeInputs() {
  std::vector<Bytes> inputs;
  inputs.push_back(repeatFrames(8, 100));
  inputs.push_back(repeatFrames(8, 100, 3, 2, true));
  inputs.push_back(repeatFrames(8, 1));        // 8-byte frames
  inputs.push_back(repeatFrames(3, 8184));     // 8191-byte frames
  inputs.push_back(repeatFrames(8, 100, 11, 0));
  inputs.push_back(repeatFrames(8, 100, 0, 7));
  for (int index : {12, 13, 14, 15}) inputs.push_back(repeatFrames(6, 50, index));
  const int lengths[] = {0, 1, 6, 7, 8, 9, 8191};
  for (int length : lengths) {
    for (int frame : {0, 1, 3}) {
      Bytes f = repeatFrames(6, 60);
      setFrameLength(&f, static_cast<size_t>(frame) * 67, length);
      inputs.push_back(f);
    }
  }
  for (int channels : {0, 7}) {
    Bytes f = repeatFrames(6, 60);
    setChannels(&f, 2 * 67, channels);
    inputs.push_back(f);
  }
  // A protected header whose CRC the stream ends inside.
  Bytes cut = repeatFrames(2, 60);
  const Bytes crcHeader = adtsFrame(60, 4, 2, true);
  cut.insert(cut.end(), crcHeader.begin(), crcHeader.begin() + 8);
  inputs.push_back(cut);
  // Sync words only.
  inputs.push_back(Bytes(64, 0xFF));
  inputs.push_back(Bytes{0xFF, 0xF1});
  inputs.push_back(Bytes{});
  return inputs;
}

Bytes mutate(const Bytes& base, Rng& rng) {
  Bytes f = base;
  const std::vector<size_t> starts = frameStarts(base);
  auto someHeader = [&]() -> size_t {
    if (starts.empty() || rng.chance(30)) return 0;
    return starts[rng.below(starts.size())];
  };
  const int steps = rng.chance(25) ? 2 + static_cast<int>(rng.below(3)) : 1;
  for (int step = 0; step < steps; ++step) {
    switch (rng.below(9)) {
      case 0: {  // bit flips, often in a header
        const int flips = 1 + static_cast<int>(rng.below(16));
        for (int i = 0; i < flips && !f.empty(); ++i) {
          const size_t at = rng.chance(50) ? someHeader() + rng.below(9) : rng.below(f.size());
          if (at < f.size()) f[at] ^= static_cast<BYTE>(1u << rng.below(8));
        }
        break;
      }
      case 1:  // truncation
        f.resize(rng.below(f.size() + 1));
        break;
      case 2: {  // garbage, sometimes sync-like
        const size_t at = rng.below(f.size() + 1);
        Bytes garbage(1 + rng.below(64));
        for (BYTE& b : garbage) b = static_cast<BYTE>(rng.chance(30) ? 0xFF : rng.next());
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), garbage.begin(), garbage.end());
        break;
      }
      case 3: {  // length field
        const int lengths[] = {0, 1, 7, 8, 9, 8191, static_cast<int>(rng.below(8192))};
        setFrameLength(&f, someHeader(), lengths[rng.below(7)]);
        break;
      }
      case 4: {  // channel configuration
        const int channels[] = {0, 7, static_cast<int>(rng.below(8))};
        setChannels(&f, someHeader(), channels[rng.below(3)]);
        break;
      }
      case 5:  // sampling index
        setFrequencyIndex(&f, someHeader(), 12 + static_cast<int>(rng.below(4)));
        break;
      case 6: {  // protection bit
        const size_t at = someHeader();
        if (at + 1 < f.size()) f[at + 1] ^= 0x01;
        break;
      }
      case 7: {  // a range removed
        if (f.empty()) break;
        const size_t at = rng.below(f.size());
        const size_t count = 1 + rng.below(std::min<size_t>(f.size() - at, 400));
        f.erase(f.begin() + static_cast<std::ptrdiff_t>(at),
                f.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      default: {  // a header copied somewhere else
        const size_t from = someHeader();
        if (from + 9 > f.size()) break;
        const Bytes header(f.begin() + static_cast<std::ptrdiff_t>(from),
                           f.begin() + static_cast<std::ptrdiff_t>(from + 9));
        const size_t at = rng.below(f.size() + 1);
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), header.begin(), header.end());
        break;
      }
    }
  }
  return f;
}

// Reads batches until the end; each packet a payload of one frame, timed
// right behind the one before. Returns the packets read.
size_t readToEnd(CAACContainer& container, size_t fileSize, REFERENCE_TIME firstStart,
                 const std::string& what) {
  // No two frames overlap and each holds at least 8 bytes.
  const size_t most = fileSize / 8 + 2;
  size_t count = 0;
  REFERENCE_TIME expected = firstStart;
  MediaPacketList batch;
  while (count <= most && container.readPackets(batch) && !batch.empty()) {
    for (const MediaPacketPtr& p : batch) {
      EXPECT_EQ(p->m_streamId, 1) << what;
      EXPECT_GE(p->m_data.size(), 1u) << what;
      EXPECT_LE(p->m_data.size(), 8191u - 7) << what;
      EXPECT_EQ(p->m_start, expected) << what << " packet " << count;
      EXPECT_GT(p->m_stop, p->m_start) << what;
      expected = p->m_stop;
      ++count;
    }
    batch.clear();
  }
  EXPECT_LE(count, most) << what << ": the packets do not end";
  return count;
}

// Opens the input, reads it whole, then seeks to times in and past it and
// reads on; `download` offers IProgressiveDownload with every byte there.
// `faults` makes reads fail or come short. Returns the packets read from
// the start; -1 when there is no track.
long driveContainer(const Bytes& input, bool download, const std::string& what,
                    const host::SourceFaults& faults = host::SourceFaults()) {
  long packets = -1;
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(input);
  if (!source) {
    ADD_FAILURE() << what;
    return packets;
  }
  if (download) source->simulateDownload(static_cast<LONGLONG>(input.size()));
  source->setFaults(faults);
  IAsyncReader* reader = nullptr;
  source->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  {
    ContainerInput readerInput;
    makeContainerInput(reader, &readerInput);
    CAACContainer container(readerInput);
    container.m_prereadTarget = 2000000;
    if (container.open()) {
      TrackList tracks;
      if (container.getTracks(tracks)) {
        EXPECT_EQ(tracks.size(), 1u) << what;
        const CMediaType& type = *tracks[0]->m_mediaTypes.at(0);
        EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RAW_AAC1)) << what;
        WAVEFORMATEX wfx = {};
        if (type.FormatLength() >= sizeof(wfx)) std::memcpy(&wfx, type.Format(), sizeof(wfx));
        EXPECT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX) + wfx.cbSize) << what;
        EXPECT_EQ(wfx.cbSize, 2) << what;
      }
      EXPECT_GE(container.m_duration, 0) << what;
      container.seek(0);
      const size_t read = readToEnd(container, input.size(), 0, what);
      if (!tracks.empty()) packets = static_cast<long>(read);
      const REFERENCE_TIME duration = container.m_duration;
      const REFERENCE_TIME times[] = {1,          duration / 3,    duration - 1,
                                      duration,   duration + 10000000,
                                      -1,         3600LL * 10000000 * 1000,
                                      std::numeric_limits<REFERENCE_TIME>::max() - 1,
                                      std::numeric_limits<REFERENCE_TIME>::max()};
      for (REFERENCE_TIME time : times) {
        container.seek(time);
        const bool timed = time > 0 && duration > 0 &&
                           duration != std::numeric_limits<REFERENCE_TIME>::max();
        readToEnd(container, input.size(), timed ? time : 0,
                  what + " after a seek to " + std::to_string(time));
      }
    }
  }
  reader->Release();
  source->Release();
  return packets;
}

// A small real stream from ffmpeg; empty when ffmpeg is missing.
Bytes realAdts(aktest::TempDir& dir, const std::string& options) {
  if (!aktest::haveTools({"ffmpeg"})) return Bytes();
  const std::string path = dir.path("real.aac");
  const std::string command =
      "ffmpeg -v error -y -bitexact -f lavfi -i "
      "\"sine=frequency=440:sample_rate=44100:duration=0.4\" " +
      options + " -c:a aac -b:a 96k -fflags +bitexact -f adts " + path;
  if (!aktest::run(command)) return Bytes();
  return aktest::readFile(path);
}

const uint32_t kSeed = 0x5EED6AAC;

TEST(AacRobustnessTest, EdgeHeadersThroughTheContainer) {
  const std::vector<Bytes> inputs = edgeInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    driveContainer(inputs[i], false, "edge input " + std::to_string(i));
    driveContainer(inputs[i], true, "edge input " + std::to_string(i) + " downloading");
  }
}

TEST(AacRobustnessTest, MutatedStreamsThroughTheContainer) {
  aktest::TempDir dir;
  std::vector<Bytes> bases = edgeInputs();
  const Bytes stereo = realAdts(dir, "-ac 2");
  const Bytes mono = realAdts(dir, "-ac 1 -ar 8000");
  for (const Bytes* real : {&stereo, &mono}) {
    if (!real->empty()) bases.insert(bases.begin(), 6, *real);
  }
  Rng rng(kSeed);
  const int kInputs = 3000;
  int withTrack = 0;
  long packets = 0;
  for (int i = 0; i < kInputs; ++i) {
    const Bytes& base = bases[rng.below(bases.size())];
    const Bytes input = mutate(base, rng);
    host::SourceFaults faults;
    if (rng.chance(5)) faults.failAtByte = static_cast<LONGLONG>(rng.below(input.size() + 1));
    if (rng.chance(5)) faults.maxReadBytes = static_cast<ULONG>(1 + rng.below(300));
    const long read =
        driveContainer(input, rng.chance(20), "mutation " + std::to_string(i), faults);
    if (read >= 0) {
      ++withTrack;
      packets += read;
    }
  }
  // Most damage leaves a playable stream behind: the run reaches the reading.
  EXPECT_GT(withTrack, kInputs / 4);
  EXPECT_GT(packets, withTrack);
}

// A decoder filter held by one reference.
struct DecoderRef {
  DecoderRef() {
    HRESULT hr = E_FAIL;
    filter = static_cast<CAacDecodeFilter*>(CAacDecodeFilter::CreateInstance(nullptr, &hr));
    if (filter) filter->NonDelegatingAddRef();
  }
  ~DecoderRef() {
    if (filter) filter->NonDelegatingRelease();
  }
  CAacDecodeFilter* filter = nullptr;
};

CMediaType aacType(const Bytes& format) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetFormat(const_cast<BYTE*>(format.data()), static_cast<ULONG>(format.size()));
  return type;
}

// A WAVEFORMATEX of tag 0x00FF with the config behind it, counted in cbSize.
Bytes aacFormat(const Bytes& config) {
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.cbSize = static_cast<WORD>(config.size());
  Bytes format(sizeof(wfx));
  std::memcpy(format.data(), &wfx, sizeof(wfx));
  format.insert(format.end(), config.begin(), config.end());
  return format;
}

TEST(AacRobustnessTest, MutatedConfigsThroughTheTypeChecks) {
  DecoderRef decoder;
  ASSERT_NE(decoder.filter, nullptr);
  Rng rng(kSeed + 1);
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  for (int i = 0; i < 2000; ++i) {
    BYTE asc[kMaxAudioSpecificConfigLength];
    const int profile = static_cast<int>(rng.below(8)) - 4;
    const int length = makeAudioSpecificConfig(static_cast<int>(rng.below(200000)), profile,
                                               static_cast<int>(rng.below(16)), asc);
    Bytes config(asc, asc + length);
    if (rng.chance(40)) config.resize(rng.below(config.size() + 1));
    if (rng.chance(40)) {
      const size_t extra = rng.below(40);
      for (size_t k = 0; k < extra; ++k) config.push_back(static_cast<BYTE>(rng.next()));
    }
    for (BYTE& b : config)
      if (rng.chance(10)) b ^= static_cast<BYTE>(1u << rng.below(8));
    Bytes format = aacFormat(config);
    if (rng.chance(20)) {
      const WORD cbSize = static_cast<WORD>(rng.next());
      std::memcpy(format.data() + 16, &cbSize, sizeof(cbSize));
    }
    if (rng.chance(10)) format.resize(rng.below(format.size() + 1));
    const CMediaType type = aacType(format);
    const HRESULT checked = decoder.filter->CheckInputType(&type);
    EXPECT_TRUE(checked == S_OK || checked == VFW_E_TYPE_NOT_ACCEPTED) << i;
    const HRESULT transform = decoder.filter->CheckTransform(&type, &pcm);
    EXPECT_EQ(transform, checked) << i;
    CMediaType out;
    EXPECT_EQ(decoder.filter->GetMediaType(0, &out), S_OK);
    ASSERT_EQ(out.FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
  }
}

// The packets of a stream as the container hands them out.
std::vector<Bytes> packetsOf(const Bytes& file, CMediaType* type) {
  std::vector<Bytes> packets;
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(file);
  IAsyncReader* reader = nullptr;
  source->pin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  {
    ContainerInput readerInput;
    makeContainerInput(reader, &readerInput);
    CAACContainer container(readerInput);
    TrackList tracks;
    if (container.open() && container.getTracks(tracks)) {
      *type = *tracks[0]->m_mediaTypes[0];
      container.seek(0);
      MediaPacketList batch;
      while (container.readPackets(batch) && !batch.empty()) {
        for (const MediaPacketPtr& p : batch) {
          const BYTE* data = reinterpret_cast<const BYTE*>(p->m_data.data());
          packets.emplace_back(data, data + p->m_data.size());
        }
        batch.clear();
      }
    }
  }
  reader->Release();
  source->Release();
  return packets;
}

Bytes mutateFrame(const std::vector<Bytes>& frames, Rng& rng) {
  Bytes f = frames[rng.below(frames.size())];
  switch (rng.below(6)) {
    case 0:
      for (int i = 0, n = 1 + static_cast<int>(rng.below(24)); i < n && !f.empty(); ++i)
        f[rng.below(f.size())] ^= static_cast<BYTE>(1u << rng.below(8));
      break;
    case 1:
      f.resize(rng.below(f.size() + 1));
      break;
    case 2: {
      f.resize(rng.chance(20) ? 60000 : rng.below(2048));
      for (BYTE& b : f) b = static_cast<BYTE>(rng.next());
      break;
    }
    case 3: {
      const Bytes& other = frames[rng.below(frames.size())];
      f.insert(f.end(), other.begin(), other.end());
      break;
    }
    case 4:
      for (size_t i = rng.below(f.size() + 1); i < f.size(); ++i)
        f[i] = static_cast<BYTE>(rng.next());
      break;
    default:
      break;  // unchanged: the decoder finds its way back
  }
  return f;
}

// Push source -> decoder -> renderer with the given input type; delivers
// the frames and end of stream. Returns the samples the renderer got, -1
// when the graph does not connect.
int decodeFrames(const CMediaType& type, const std::vector<Bytes>& frames, Rng& rng,
                  int count, const std::string& what) {
  host::CGraph* graph = host::CGraph::Create();
  host::CPushSource* source = host::CPushSource::Create(type, 4, 65536);
  host::CRendererFilter* renderer = host::CRendererFilter::Create(true);
  DecoderRef decoder;
  graph->AddFilter(source, L"source");
  graph->AddFilter(decoder.filter, L"decoder");
  graph->AddFilter(renderer, L"renderer");
  IPin* decoderIn = nullptr;
  IPin* decoderOut = nullptr;
  decoder.filter->FindPin(L"In", &decoderIn);
  decoder.filter->FindPin(L"Out", &decoderOut);
  const bool connected = graph->connect(source->pin(), decoderIn) == S_OK &&
                         graph->connect(decoderOut, renderer->pin()) == S_OK &&
                         graph->run() == S_OK;
  int received = -1;
  if (connected) {
    REFERENCE_TIME time = 0;
    for (int i = 0; i < count; ++i) {
      host::PushSample sample;
      sample.bytes = mutateFrame(frames, rng);
      sample.start = rng.chance(5) ? -time - 1 : time;
      sample.stop = sample.start + 232199;
      sample.discontinuity = rng.chance(5);
      time += 232199;
      source->deliver(sample);
    }
    source->deliverEndOfStream();
    EXPECT_EQ(graph->waitForCompletion(20000), EC_COMPLETE) << what;
    const std::vector<host::ReceivedSample> samples = renderer->samples();
    for (const host::ReceivedSample& s : samples) {
      EXPECT_GE(s.start, 0) << what;
      EXPECT_GT(s.length, 0) << what;
    }
    received = static_cast<int>(samples.size());
  }
  graph->stop();
  if (decoderIn) decoderIn->Release();
  if (decoderOut) decoderOut->Release();
  source->Release();
  renderer->Release();
  graph->NonDelegatingRelease();
  return received;
}

TEST(AacRobustnessTest, MutatedFramesThroughTheDecoder) {
  aktest::TempDir dir;
  const Bytes stereo = realAdts(dir, "-ac 2");
  if (stereo.empty()) GTEST_SKIP() << "ffmpeg needed";
  CMediaType realType;
  const std::vector<Bytes> frames = packetsOf(stereo, &realType);
  ASSERT_FALSE(frames.empty());

  // The real config, then configs the frames do not match.
  std::vector<CMediaType> types = {realType};
  const struct {
    int rate, profile, channels;
  } configs[] = {{44100, 1, 0}, {44100, 1, 7}, {22050, -1, 2}, {8000, 1, 1},
                 {48000, 1, 6}, {96000, 3, 2}, {44100, 0, 2}};
  for (const auto& c : configs) {
    BYTE asc[kMaxAudioSpecificConfigLength];
    const int length = makeAudioSpecificConfig(c.rate, c.profile, c.channels, asc);
    types.push_back(aacType(aacFormat(Bytes(asc, asc + length))));
  }
  Rng rng(kSeed + 2);
  for (size_t i = 0; i < types.size(); ++i) {
    const int received = decodeFrames(types[i], frames, rng, 400, "config " + std::to_string(i));
    // The stream's own config decodes the frames left whole.
    if (i == 0) {
      EXPECT_GT(received, 40);
    }
  }
}

}  // namespace
