// Damaged input for the ADTS container and the AAC decoder: a seeded run of
// mutated files (from real ADTS files made by ffmpeg and hand-made edge
// headers) opened, read and seeked to the end over a memory source, and
// mutated frames and decoder configs through the decoder. Nothing may
// crash, hang or read out of bounds; every packet keeps its invariants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/codecs/aac_config.h"
#include "framework/media_types.h"
#include "splitters/aac/aac_container.h"
#include "tests/aac/aac_test_support.h"
#include "tests/aac/adts_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"

namespace {

using aactest::AdtsFrameSpec;
using aactest::kAdtsChannels;
using aactest::kAdtsFrameLength;
using aactest::setAdtsField;
using aktest::Bytes;
using aktest::Rng;

Bytes repeatFrames(int count, int payload, int frequencyIndex = 4, int channels = 2,
                   bool crc = false) {
  AdtsFrameSpec spec;
  spec.payload = payload;
  spec.frequencyIndex = frequencyIndex;
  spec.channels = channels;
  spec.crc = crc;
  return aactest::adtsFrames(count, spec);
}

// The hand-made inputs: edge headers at the first and a later frame.
std::vector<Bytes> edgeInputs() {
  std::vector<Bytes> inputs;
  inputs.push_back(repeatFrames(8, 100));
  inputs.push_back(repeatFrames(8, 100, 3, 2, true));
  inputs.push_back(repeatFrames(8, 1));     // 8-byte frames
  inputs.push_back(repeatFrames(3, 8184));  // 8191-byte frames
  inputs.push_back(repeatFrames(8, 100, 11, 0));
  inputs.push_back(repeatFrames(8, 100, 0, 7));
  for (int index : {12, 13, 14, 15}) inputs.push_back(repeatFrames(6, 50, index));
  const int lengths[] = {0, 1, 6, 7, 8, 9, 8191};
  for (int length : lengths) {
    for (int frame : {0, 1, 3}) {
      Bytes f = repeatFrames(6, 60);
      setAdtsField(&f, static_cast<size_t>(frame) * 67, kAdtsFrameLength,
                   static_cast<uint64_t>(length));
      inputs.push_back(f);
    }
  }
  for (int channels : {0, 7}) {
    Bytes f = repeatFrames(6, 60);
    setAdtsField(&f, 2 * 67, kAdtsChannels, static_cast<uint64_t>(channels));
    inputs.push_back(f);
  }
  // A protected header whose CRC the stream ends inside.
  Bytes cut = repeatFrames(2, 60);
  const Bytes crcHeader = repeatFrames(1, 60, 4, 2, true);
  cut.insert(cut.end(), crcHeader.begin(), crcHeader.begin() + 8);
  inputs.push_back(cut);
  // Sync words only.
  inputs.push_back(Bytes(64, 0xFF));
  inputs.push_back(Bytes{0xFF, 0xF1});
  inputs.push_back(Bytes{});
  return inputs;
}

// Each run's packets: a payload of one frame, timed right behind the one
// before from where the run starts, and no more than the file can hold.
void checkRun(const aktest::ReadRun& run, const std::string& what) {
  const std::string where =
      run.fromStart ? what : what + " after a seek to " + std::to_string(run.seekTime);
  const bool timed = !run.fromStart && run.seekTime > 0 && run.duration > 0 &&
                     run.duration != std::numeric_limits<REFERENCE_TIME>::max();
  REFERENCE_TIME expected = timed ? run.seekTime : 0;
  size_t count = 0;
  for (const MediaPacketPtr& p : run.packets) {
    EXPECT_EQ(p->m_streamId, 1) << where;
    EXPECT_GE(p->m_data.size(), 1u) << where;
    EXPECT_LE(p->m_data.size(), 8191u - 7) << where;
    EXPECT_EQ(p->m_start, expected) << where << " packet " << count;
    EXPECT_GT(p->m_stop, p->m_start) << where;
    expected = p->m_stop;
    ++count;
  }
  EXPECT_FALSE(run.bounded) << where << ": the packets do not end";
}

// Opens the input, reads it whole, then seeks to times in and past it and
// reads on; `download` offers IProgressiveDownload with every byte there.
// `faults` makes reads fail or come short. Returns the packets read from
// the start; -1 when there is no track.
long driveContainer(const Bytes& input, bool download, const std::string& what,
                    const host::SourceFaults& faults = host::SourceFaults()) {
  aktest::SourceSetup setup;
  setup.faults = faults;
  if (download) setup.downloadInitial = static_cast<LONGLONG>(input.size());
  aktest::DriveOptions options;
  options.what = what;
  // No two frames overlap and each holds at least 8 bytes.
  options.maxPackets = input.size() / 8 + 2;
  aktest::DriveChecks checks;
  checks.onTracks = [&](CMediaContainer&, const TrackList& tracks) {
    EXPECT_EQ(tracks.size(), 1u) << what;
    const CMediaType& type = *tracks[0]->m_mediaTypes.at(0);
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RAW_AAC1)) << what;
    WAVEFORMATEX wfx = {};
    if (type.FormatLength() >= sizeof(wfx)) std::memcpy(&wfx, type.Format(), sizeof(wfx));
    EXPECT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX) + wfx.cbSize) << what;
    EXPECT_EQ(wfx.cbSize, 2) << what;
  };
  checks.onRun = [&](const aktest::ReadRun& run) {
    if (run.fromStart) {
      EXPECT_GE(run.duration, 0) << what;
    }
    checkRun(run, what);
  };
  const aktest::DriveResult result =
      aktest::driveInput<CAACContainer>(input, setup, options, checks);
  return result.opened && !result.tracks.empty() ? static_cast<long>(result.packetsFromStart)
                                                 : -1;
}

// A small real stream from ffmpeg; empty when ffmpeg is missing.
Bytes realAdts(int channels, int sampleRate) {
  if (!aktest::haveTools({"ffmpeg"})) return Bytes();
  aktest::Signal signal;
  signal.channels = channels;
  signal.sampleRate = sampleRate;
  signal.seconds = 0.4;
  signal.tones.assign(static_cast<size_t>(channels), 440);
  const std::string path = aktest::makeFixture(
      signal, "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a 96k -fflags +bitexact -f adts {out}",
      "aac");
  return path.empty() ? Bytes() : aktest::readFile(path);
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
  std::vector<Bytes> bases = edgeInputs();
  const Bytes stereo = realAdts(2, 44100);
  const Bytes mono = realAdts(1, 8000);
  for (const Bytes* real : {&stereo, &mono}) {
    if (!real->empty()) bases.insert(bases.begin(), 6, *real);
  }
  std::vector<aktest::MutationTargets> targets;
  for (const Bytes& base : bases) targets.push_back(aactest::adtsMutationTargets(base));
  aktest::Mutator mutator(kSeed);
  Rng& rng = mutator.rng();
  const int kInputs = 3000;
  int withTrack = 0;
  long packets = 0;
  for (int i = 0; i < kInputs; ++i) {
    const size_t b = rng.below(bases.size());
    const Bytes input = mutator.mutate(bases[b], targets[b]);
    const host::SourceFaults faults = aktest::someFaults(rng, input.size());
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

TEST(AacRobustnessTest, MutatedConfigsThroughTheTypeChecks) {
  aktest::Created<CAacDecodeFilter> decoder;
  ASSERT_NE(decoder.get(), nullptr);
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
    Bytes format = aactest::aacWaveFormat(static_cast<WORD>(config.size()), config);
    if (rng.chance(20)) aktest::patchLE(&format, 16, rng.next(), 2);
    if (rng.chance(10)) format.resize(rng.below(format.size() + 1));
    const CMediaType type = aactest::aacInputType(format);
    const HRESULT checked = decoder->CheckInputType(&type);
    EXPECT_TRUE(checked == S_OK || checked == VFW_E_TYPE_NOT_ACCEPTED) << i;
    const HRESULT transform = decoder->CheckTransform(&type, &pcm);
    EXPECT_EQ(transform, checked) << i;
    CMediaType out;
    EXPECT_EQ(decoder->GetMediaType(0, &out), S_OK);
    ASSERT_EQ(out.FormatLength(), sizeof(WAVEFORMATEXTENSIBLE));
  }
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

// Mutated frames through push source -> decoder -> renderer with the given
// input type. Returns the samples the renderer got, -1 when the graph does
// not connect.
int decodeFrames(const CMediaType& type, const std::vector<Bytes>& frames, Rng& rng, int count,
                 const std::string& what) {
  std::vector<host::PushSample> samples;
  REFERENCE_TIME time = 0;
  for (int i = 0; i < count; ++i) {
    host::PushSample sample;
    sample.bytes = mutateFrame(frames, rng);
    sample.start = rng.chance(5) ? -time - 1 : time;
    sample.stop = sample.start + 232199;
    sample.discontinuity = rng.chance(5);
    time += 232199;
    samples.push_back(std::move(sample));
  }
  aktest::PushOptions options;
  options.acceptAnything = true;
  options.timeoutMs = 20000;
  const aktest::PushedDecode decoded =
      aktest::decodeSamples(aactest::kAacDecoder, type, samples, options);
  if (!decoded.connected) return -1;
  EXPECT_EQ(decoded.completion, EC_COMPLETE) << what;
  for (const host::ReceivedSample& s : decoded.out.samples) {
    EXPECT_GE(s.start, 0) << what;
    EXPECT_GT(s.length, 0) << what;
  }
  return static_cast<int>(decoded.out.samples.size());
}

TEST(AacRobustnessTest, MutatedFramesThroughTheDecoder) {
  const Bytes stereo = realAdts(2, 44100);
  if (stereo.empty()) GTEST_SKIP() << "ffmpeg needed";
  aktest::ContainerUnderTest<CAACContainer> container(stereo);
  ASSERT_TRUE(container->open());
  const TrackList tracks = aktest::tracksOf(*container);
  ASSERT_FALSE(tracks.empty());
  const CMediaType realType = *tracks[0]->m_mediaTypes[0];
  container->seek(0);
  std::vector<Bytes> frames;
  for (const MediaPacketPtr& p : aktest::readAllPackets(*container))
    frames.push_back(aktest::packetBytes(*p));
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
    const Bytes config(asc, asc + length);
    types.push_back(
        aactest::aacInputType(aactest::aacWaveFormat(static_cast<WORD>(config.size()), config)));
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
