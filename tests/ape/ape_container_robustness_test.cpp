// Seeded damage through the APE container over the host's source: the
// harness's mutations aimed at the head's fields and the frames, with short
// reads and failing bytes, through open, reads and absurd seeks.
#include <gtest/gtest.h>

#include "splitters/ape/ape_container.h"
#include "tests/ape_codec/codec_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/mutations.h"

namespace {

TEST(ApeContainerRobustnessTest, MutatedFilesThroughOpenReadsAndSeeks) {
  // Two frames, so that seeks cross frames; 8-bit mono keeps each run quick.
  const aktest::Bytes base =
      apetest::encode(apetest::makePcm(1, 8, 73728 + 2000, 11), apetest::pcmFormat(1, 8, 8000), 2000);
  ASSERT_FALSE(base.empty());
  aktest::MutationTargets targets;
  targets.recordStarts = {0};
  targets.headerBytes = 84;
  // Descriptor and header fields (little-endian), and the seek table.
  targets.fields = {{"descriptor_bytes", 64, 32, true, {0, 51, 52, 4097}},
                    {"seek_table_bytes", 128, 32, true, {0, 4, 8}},
                    {"frame_data_low", 192, 32, true, {0, 1, 0x7FFFFFFF}},
                    {"level", 416, 16, true, {0, 999, 1000, 5000, 6000}},
                    {"blocks_per_frame", 448, 32, true, {0, 1, 73728, 1u << 22}},
                    {"final_blocks", 480, 32, true, {0, 1, 73729}},
                    {"total_frames", 512, 32, true, {0, 1, 2, 3}},
                    {"bits", 544, 16, true, {0, 8, 24, 32}},
                    {"channels", 560, 16, true, {0, 1, 2, 3}},
                    {"sample_rate", 576, 32, true, {0, 1, 0xFFFFFFFF}},
                    {"first_frame", 608, 32, true, {0, 84, 0x7FFFFFFF}}};
  aktest::Mutator mutator(0xA9E5);
  for (int i = 0; i < 1500; ++i) {
    const aktest::Bytes input = mutator.mutate(base, targets);
    if (input.empty()) continue;
    aktest::SourceSetup setup;
    setup.faults = aktest::someFaults(mutator.rng(), input.size());
    aktest::ContainerUnderTest<CApeContainer> container(input, setup);
    ASSERT_TRUE(container.ok());
    aktest::DriveOptions options;
    options.what = "ape container";
    options.timeLimitMs = 30000;
    // Packets never run past the length the head declares (damaged
    // frames come out as silence, so a head that declares more gives more).
    aktest::DriveChecks checks;
    checks.onRun = [](const aktest::ReadRun& run) {
      for (const auto& packet : run.packets) EXPECT_LE(packet->m_stop, run.duration + 1);
    };
    aktest::driveContainer(*container, options, checks);
  }
}

}  // namespace
