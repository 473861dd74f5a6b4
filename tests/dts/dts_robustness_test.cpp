// Damaged input for the DTS/AC-3 container and decoder: a seeded run of
// mutated streams (real AC-3, DTS and IEC 61937 files from ffmpeg, and
// hand-made frames in every word form) opened, read and seeked to absurd
// times over a memory source with injected read faults, and mutated frames
// pushed through the decoder. Nothing may crash, hang or read out of
// bounds; every packet keeps its invariants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crt_rand.h"
#include "platform/valib/ac3_header.h"
#include "platform/valib/dts_header.h"
#include "platform/valib/spdif_header.h"
#include "splitters/dts/dts_container.h"
#include "tests/dts/dts_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/valib/valib_frames.h"

namespace {

using aktest::Bytes;
using aktest::Rng;
using dtstest::Change;

const uint32_t kSeed = 0x5EED0D75;

Bytes repeated(const Bytes& frame, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) valibtest::append(out, frame);
  return out;
}

// Hand-made streams of every kind the parsers know, with their record
// starts and a header length for the aimed mutations.
struct Base {
  Bytes bytes;
  aktest::MutationTargets targets;
};

Base base(const Bytes& frame, int count, std::vector<aktest::MutationField> fields = {}) {
  Base b;
  b.bytes = repeated(frame, count);
  for (int i = 0; i < count; ++i) b.targets.recordStarts.push_back(frame.size() * i);
  b.targets.headerBytes = 16;
  b.targets.fields = std::move(fields);
  return b;
}

// The header fields worth absurd values: AC-3 fscod/frmsizecod and bsid,
// E-AC-3 frmsiz, DTS NBLKS/FSIZE/AMODE/SFREQ, IEC 61937 Pc and Pd.
const std::vector<aktest::MutationField> kAc3Fields = {
    {"fscod_frmsizecod", 32, 8, false, {0x3F, 0xC0, 38, 37}}, {"bsid", 40, 5, false, {9, 10, 11, 16, 17, 31}}};
const std::vector<aktest::MutationField> kEac3Fields = {{"frmsiz", 21, 11, false, {0, 1, 2, 2047}}};
const std::vector<aktest::MutationField> kDtsFields = {{"nblks", 39, 7, false, {0, 4, 5, 127}},
                                                       {"fsize", 46, 14, false, {0, 94, 95, 16383}},
                                                       {"amode", 60, 6, false, {9, 10, 15, 63}},
                                                       {"sfreq", 66, 4, false, {0, 4, 13, 15}}};
const std::vector<aktest::MutationField> kSpdifFields = {
    {"pc", 32, 16, true, {0, 1, 3, 11, 12, 13, 17, 21, 0xFFFF}},
    {"pd", 48, 16, true, {0, 1, 8, 6144 * 8, 0xFFFF}}};

std::vector<Base> handMadeBases() {
  using namespace valibtest;
  const Bytes dts = dtsFrame(1024, 16, 9, 13, 2);
  return {
      base(ac3Frame(0, 16, 7, true), 12, kAc3Fields),
      base(ac3Frame(1, 21, 2, false), 12, kAc3Fields),
      base(eac3Frame(300, 0, 3, 2, false), 12, kEac3Fields),
      base(dts, 10, kDtsFields),
      base(toForm(dts, Form::kLe16), 10),
      base(toForm(dts, Form::kBe14), 10),
      base(toForm(dts, Form::kLe14), 10),
      base(spdifBurst(1, ac3Frame(0, 20, 2, false), 6144, true), 6, kSpdifFields),
      base(spdifBurst(11, dts, 2048, false), 8, kSpdifFields),
      base(spdifBurst(13, dtsFrame(4096, 64, 2, 13, 0), 8192, true), 4, kSpdifFields),
  };
}

// Real files, small.
std::vector<Base> realBases() {
  std::vector<Base> bases;
  if (!aktest::haveTools({"ffmpeg"})) return bases;
  const dtstest::Fixture fixtures[] = {
      {2, 48000, "-c:a ac3 -b:a 96k -f ac3", "ac3", Change::kNone, 0.3},
      {6, 44100, "-c:a ac3 -b:a 448k -f ac3", "ac3", Change::kNone, 0.3},
      {6, 48000, "-c:a dca -strict -2 -b:a 768k -f dts", "dts", Change::kNone, 0.3},
      {2, 48000, "-c:a ac3 -f spdif", "spdif", Change::kNone, 0.3},
      {2, 48000, "-c:a dca -strict -2 -b:a 768k -f spdif", "spdif", Change::kNone, 0.3},
  };
  for (const dtstest::Fixture& f : fixtures) {
    const std::string path = dtstest::fixtureFile(f);
    if (path.empty()) continue;
    Base b;
    b.bytes = aktest::readFile(path);
    b.targets.recordStarts = {0};
    b.targets.headerBytes = 16;
    bases.push_back(b);
  }
  return bases;
}

// A run's packets: whole frames no larger than a parser allows, timed one
// behind the other from where the run starts.
void checkRun(const aktest::ReadRun& run, const std::string& what) {
  const std::string where =
      run.fromStart ? what : what + " after a seek to " + std::to_string(run.seekTime);
  REFERENCE_TIME expected = run.fromStart ? 0 : run.seekTime;
  for (const MediaPacketPtr& p : run.packets) {
    EXPECT_EQ(p->m_streamId, 1) << where;
    EXPECT_GE(p->m_data.size(), static_cast<int>(valib::kAc3HeaderSize)) << where;
    EXPECT_LE(p->m_data.size(), static_cast<int>(valib::kDtsMax14BitFrameSize)) << where;
    EXPECT_EQ(p->m_start, expected) << where;
    EXPECT_GE(p->m_stop, p->m_start) << where;
    EXPECT_TRUE(p->m_syncPoint) << where;
    expected = p->m_stop;
  }
  EXPECT_FALSE(run.bounded) << where << ": the packets do not end";
}

long drive(const Bytes& input, const host::SourceFaults& faults, const std::string& what) {
  aktest::SourceSetup setup;
  setup.faults = faults;
  aktest::DriveOptions options;
  options.what = what;
  // Frames hold at least 96 bytes, bursts 2,048.
  options.maxPackets = input.size() / 96 + 2;
  aktest::DriveChecks checks;
  checks.onTracks = [&](CMediaContainer&, const TrackList& tracks) {
    ASSERT_EQ(tracks.size(), 1u) << what;
    const CAudioTrack* track = static_cast<const CAudioTrack*>(tracks[0].get());
    EXPECT_TRUE(track->m_formatTag == 11 || track->m_formatTag == 13 || track->m_formatTag == 14)
        << what;
    EXPECT_LE(track->m_channels, 6) << what;
    EXPECT_GT(track->m_sampleRate, 0) << what;
  };
  checks.onRun = [&](const aktest::ReadRun& run) { checkRun(run, what); };
  aktest::ContainerUnderTest<CDtsContainer> container(input, setup);
  const aktest::DriveResult result = aktest::driveContainer(*container, options, checks);
  return result.opened && !result.tracks.empty() ? static_cast<long>(result.packetsFromStart) : -1;
}

TEST(DtsRobustnessTest, MutatedStreamsThroughTheContainer) {
  std::vector<Base> bases = handMadeBases();
  for (const Base& real : realBases()) bases.insert(bases.begin(), 3, real);
  aktest::Mutator mutator(kSeed);
  Rng& rng = mutator.rng();
  platform::CrtSrand(1);
  const int kInputs = 2500;
  int opened = 0;
  long packets = 0;
  for (int i = 0; i < kInputs; ++i) {
    const Base& b = bases[rng.below(bases.size())];
    const Bytes input = mutator.mutate(b.bytes, b.targets);
    const long read = drive(input, aktest::someFaults(rng, input.size()),
                            "mutation " + std::to_string(i));
    if (read >= 0) {
      ++opened;
      packets += read;
    }
  }
  // Most damage leaves a playable stream behind.
  EXPECT_GT(opened, kInputs / 3);
  EXPECT_GT(packets, opened);
}

TEST(DtsRobustnessTest, EdgeStreamsThroughTheContainer) {
  using namespace valibtest;
  std::vector<Bytes> inputs = {
      Bytes(), Bytes(1, 0x0B), Bytes{0x0B, 0x77}, Bytes(100000, 0), Bytes(70000, 0xFF),
      // Sync words without frames behind them.
      repeated(Bytes{0x7F, 0xFE, 0x80, 0x01}, 20000), repeated(Bytes{0x72, 0xF8, 0x1F, 0x4E}, 20000),
      // Bursts that carry nothing but stepped-over data types.
      repeated(spdifBurst(21, eac3Frame(384, 0, 3, 2, false), 24576, true, 768), 6),
      repeated(spdifBurst(3, Bytes(24, 0), 32, true, 32), 3000),
      repeated(spdifBurst(7, pattern(300), 4096, true, 0xFFFF), 20),
  };
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_LT(drive(inputs[i], host::SourceFaults(), "edge input " + std::to_string(i)), 1) << i;
  // 0B 77 over and over is a chain of valid E-AC-3 headers (bsid 14, 888
  // words): the container hands the frames out; the decoder finds no audio
  // in them.
  drive(repeated(Bytes{0x0B, 0x77}, 40000), host::SourceFaults(), "repeated AC-3 sync words");
}

// Mutated frames through push source -> decoder -> renderer.
TEST(DtsRobustnessTest, MutatedFramesThroughTheDecoder) {
  std::vector<Base> bases = realBases();
  if (bases.empty()) GTEST_SKIP() << "ffmpeg needed";
  Rng rng(kSeed + 1);
  for (size_t b = 0; b < bases.size(); ++b) {
    platform::CrtSrand(1);
    aktest::ContainerUnderTest<CDtsContainer> container(bases[b].bytes);
    ASSERT_TRUE(container->open());
    const TrackList tracks = aktest::tracksOf(*container);
    ASSERT_EQ(tracks.size(), 1u);
    const CMediaType type = *tracks[0]->m_mediaTypes[0];
    ASSERT_TRUE(container->seek(0));
    std::vector<Bytes> frames;
    for (const MediaPacketPtr& p : aktest::readAllPackets(*container))
      frames.push_back(aktest::packetBytes(*p));
    ASSERT_FALSE(frames.empty());

    std::vector<host::PushSample> samples;
    for (int i = 0; i < 300; ++i) {
      Bytes f = frames[rng.below(frames.size())];
      switch (rng.below(5)) {
        case 0:
          for (int k = 0, n = 1 + static_cast<int>(rng.below(24)); k < n; ++k)
            f[rng.below(f.size())] ^= static_cast<BYTE>(1u << rng.below(8));
          break;
        case 1: f.resize(rng.below(f.size() + 1)); break;
        case 2:
          f.resize(rng.below(20000));
          for (BYTE& x : f) x = static_cast<BYTE>(rng.next());
          break;
        case 3: {
          const Bytes& other = frames[rng.below(frames.size())];
          f.insert(f.end(), other.begin(), other.begin() + static_cast<long>(rng.below(other.size())));
          break;
        }
        default: break;
      }
      host::PushSample sample;
      sample.bytes = std::move(f);
      sample.discontinuity = rng.chance(5);
      samples.push_back(std::move(sample));
    }
    aktest::PushOptions options;
    options.bufferSize = 65536;
    options.timeoutMs = 20000;
    const aktest::PushedDecode decoded =
        aktest::decodeSamples(dtstest::kDtsDecoder, type, samples, options);
    ASSERT_TRUE(decoded.connected) << b;
    EXPECT_EQ(decoded.completion, EC_COMPLETE) << b;
    // Whole sample frames only, timed one behind the other.
    REFERENCE_TIME next = 0;
    for (const host::ReceivedSample& s : decoded.out.samples) {
      EXPECT_GT(s.length, 0) << b;
      EXPECT_EQ(s.length % (2 * decoded.out.pcm.channels), 0) << b;
      EXPECT_EQ(s.start, next) << b;
      next = s.stop;
    }
    EXPECT_GT(decoded.out.samples.size(), 30u) << b;
  }
}

}  // namespace
