// Seeded damage to Ogg files, hand-made and (where the tools are) from
// oggenc: bit flips, truncations, garbage, removed ranges, copied page
// headers and absurd page fields, with injected read failures and short
// reads, through open, the header scan, reads and seeks to absurd times.
// Nothing may crash, hang or read out of bounds, and what comes out is
// sound: timed packets of a known stream, no larger than the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitters/ogg/ogg_container.h"
#include "tests/ogg/ogg_builder.h"
#include "tests/ogg/ogg_fixtures.h"
#include "tests/support/container_harness.h"
#include "tests/support/mutations.h"
#include "tests/support/test_support.h"

namespace {

using aktest::Bytes;

struct Base {
  Bytes bytes;
  std::vector<size_t> pageStarts;
};

std::vector<size_t> pageStartsOf(const Bytes& file) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 27 <= file.size();) {
    if (file[at] != 'O' || file[at + 1] != 'g') break;
    starts.push_back(at);
    size_t body = 0;
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
    at += 27 + segments + body;
  }
  return starts;
}

std::vector<Base> bases() {
  std::vector<Base> out;
  oggtest::VorbisFileBuilder small;
  small.headers();
  for (int p = 0; p < 12; ++p) small.audioPage({0, 1, 1, 0, 1}, p == 11 ? oggtest::kLast : 0);
  out.push_back({small.bytes(), small.pageStarts()});
  // Two links, the second with a long comment over pages.
  oggtest::VorbisFileBuilder chained(0x77);
  chained.headers(70000).audioPage({1, 1, 1}).audioPage({1, 0}, oggtest::kLast);
  oggtest::VorbisFileBuilder first;
  first.headers().audioPage({0, 1}, oggtest::kLast);
  first.append(chained.bytes());
  out.push_back({first.bytes(), pageStartsOf(first.bytes())});
  if (aktest::haveTools({"oggenc"})) {
    for (const aktest::Signal& s : {oggtest::signal(2, 44100, 1.5), oggtest::signal(6, 48000, 0.5)}) {
      const std::string file = oggtest::encoded(s, 2);
      if (file.empty()) continue;
      const Bytes bytes = aktest::readFile(file);
      out.push_back({bytes, pageStartsOf(bytes)});
    }
  }
  return out;
}

aktest::MutationTargets targetsOf(const Base& base) {
  aktest::MutationTargets targets;
  targets.recordStarts = base.pageStarts;
  targets.headerBytes = 27;
  targets.fields = {
      {"header_type_flag", 40, 8, true, {0, 1, 2, 4, 7}},
      {"granule_position", 48, 64, true, {0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 1}},
      {"serial_number", 112, 32, true, {0, 1111, 0x1234}},
      {"page_sequence_number", 144, 32, true, {0, 1, 0xFFFFFFFF}},
      {"number_page_segments", 208, 8, true, {0, 1, 255}},
      // The first lacing value and the bytes of a first packet's header:
      // the identification header's channels and rate, a type byte.
      {"first_lacing_value", 216, 8, true, {0, 1, 29, 255}},
      {"packet_type", 224, 8, true, {0, 1, 3, 5, 0x80}},
      {"channels", 224 + 11 * 8, 8, true, {0, 1, 255}},
      {"sample_rate", 224 + 12 * 8, 32, true, {0, 1, 0xFFFFFFFF}},
      {"block_sizes", 224 + 28 * 8, 8, true, {0, 0xFF, 0x0F, 0xF0}},
  };
  return targets;
}

TEST(OggRobustnessTest, DamagedFilesNeverCrashOrHang) {
  const std::vector<Base> inputs = bases();
  aktest::Mutator mutator(0x0665EED);
  for (int i = 0; i < 3000; ++i) {
    const Base& base = inputs[static_cast<size_t>(i) % inputs.size()];
    const Bytes input = mutator.mutate(base.bytes, targetsOf(base));
    aktest::SourceSetup setup;
    if (i % 5 == 0) setup.faults = aktest::someFaults(mutator.rng(), input.size());
    aktest::ContainerUnderTest<COggContainer> c(input, setup);
    aktest::DriveOptions options;
    options.what = "mutation " + std::to_string(i);
    options.maxPackets = 20000;
    size_t tracks = 0;
    aktest::DriveChecks checks;
    checks.onTracks = [&](CMediaContainer&, const TrackList& list) { tracks = list.size(); };
    checks.onRun = [&](const aktest::ReadRun& run) {
      for (const MediaPacketPtr& p : run.packets) {
        ASSERT_NE(p->m_start, kNoTime) << options.what;
        ASSERT_LE(p->m_start, p->m_stop) << options.what;
        ASSERT_GE(p->m_streamId, 1) << options.what;
        ASSERT_LE(static_cast<size_t>(p->m_streamId), tracks) << options.what;
        ASSERT_LE(static_cast<size_t>(p->m_data.m_size), COggStream::kMaxPacketSize) << options.what;
      }
    };
    aktest::driveContainer(*c, options, checks);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
