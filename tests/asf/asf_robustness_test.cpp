// Seeded damage to real and hand-made ASF files through the container:
// open, reads from the start and seeks to absurd times, with injected read
// failures, short reads and downloads. Nothing may crash, hang or read out
// of bounds; what is delivered stays inside the data packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitters/asf/asf_container.h"
#include "tests/asf/asf_builder.h"
#include "tests/asf/asf_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"

namespace {

using asftest::Bytes;

// Every payload lies inside one data packet, and the packets cannot
// outnumber the file's bytes.
long drive(const Bytes& input, const aktest::SourceSetup& setup, const std::string& what) {
  aktest::DriveOptions options;
  options.what = what;
  // Even an empty input gets a limit of 2 here, never 0.
  options.maxPackets = input.size() + 2;
  aktest::DriveChecks checks;
  // Both callbacks below hold this by reference: onTracks stores the size and onRun compares
  // against it. It must stay in scope until driveInput returns. While it is 0, a payload with any
  // bytes fails the comparison.
  uint32_t packetSize = 0;
  checks.onTracks = [&](CMediaContainer& container, const TrackList& tracks) {
    EXPECT_EQ(tracks.size(), 1u) << what;
    // The downcast holds because driveInput is instantiated with CAsfContainer below.
    packetSize = static_cast<CAsfContainer&>(container).packetSize();
  };
  checks.onRun = [&](const aktest::ReadRun& run) {
    for (const MediaPacketPtr& p : run.packets) {
      // This is the container's own numbering: its one track is 1 even for robust_video, where the
      // audio is the file's second stream.
      EXPECT_EQ(p->m_streamId, 1) << what;
      EXPECT_LE(static_cast<uint32_t>(p->m_data.m_size), packetSize) << what;
    }
    EXPECT_FALSE(run.bounded) << what << ": the packets do not end";
  };
  // Returning -1 keeps an input that did not open, or gave no track, apart from one that opened
  // and delivered 0 packets.
  const aktest::DriveResult result =
      aktest::driveInput<CAsfContainer>(input, setup, options, checks);
  return result.opened && !result.tracks.empty() ? static_cast<long>(result.packetsFromStart)
                                                 : -1;
}

// Empty when ffmpeg is missing or the fixture fails, so the caller goes on with the hand-made
// files instead of failing.
Bytes realFile(const asftest::WmaSpec& spec) {
  if (!aktest::haveTools({"ffmpeg"})) return Bytes();
  const std::string path = asftest::makeWmaFile(spec);
  return path.empty() ? Bytes() : aktest::readFile(path);
}

std::vector<Bytes> handMade() {
  asftest::FileSpec compressed;
  compressed.headerObjects = asftest::wmaHeader(300);
  asftest::Payload sub;
  // One byte of replicated data marks a compressed payload, whose data is a row of sub-payloads,
  // each behind a length byte: here 3, 2, 0 and 4 bytes, the empty one included.
  sub.replicated = Bytes(1, 0);
  sub.data = {3, 1, 2, 3, 2, 9, 9, 0, 4, 1, 2, 3, 4};
  asftest::Payload plain;
  plain.data = Bytes(40, 7);
  plain.offset = 0;
  // Differs from plain in its offset alone: the two cover bytes 0 to 39 and 40 to 79.
  asftest::Payload tail = plain;
  tail.offset = 40;
  for (uint32_t t = 0; t < 8; ++t)
    compressed.packets.push_back(asftest::dataPacket(300, t * 50, 50, {sub, plain, tail}));
  compressed.trailer = Bytes(400, 0x82);
  // Copied after the trailer is set, so both files carry it and only the data size differs.
  asftest::FileSpec live = compressed;
  live.dataSizeOverride = 0;
  return {asftest::simpleFile(200, 12, 30), asftest::asfFile(compressed), asftest::asfFile(live)};
}

const uint32_t kSeed = 0x5EEDA5F0;

TEST(AsfRobustnessTest, MutatedFilesThroughTheContainer) {
  std::vector<Bytes> bases = handMade();
  const asftest::WmaSpec kReal[] = {
      {"robust_stereo", "wmav2", 22050, 2, 32, 0, false, 0.6, "wma", 0},
      {"robust_fragments", "wmav1", 16000, 1, 24, 128, false, 0.6, "asf", 0},
      {"robust_video", "wmav2", 11025, 1, 24, 300, true, 0.6, "asf", 0},
  };
  for (const asftest::WmaSpec& spec : kReal) {
    const Bytes real = realFile(spec);
    // With all three fixtures made, bases holds nine real entries and then three hand-made ones.
    // Each insert goes to the front, so the last spec comes first: bases 0 to 2 are robust_video
    // and 9 to 11 are hand-made.
    if (!real.empty()) bases.insert(bases.begin(), 3, real);
  }
  // Shares its index with bases, so it is built only after the last insert.
  std::vector<aktest::MutationTargets> targets;
  for (const Bytes& base : bases) targets.push_back(asftest::asfMutationTargets(base));
  aktest::Mutator mutator(kSeed);
  // The mutator's own generator, so that one seed drives the mutations, the faults and the choice
  // of base. An added or moved draw changes the inputs that follow it.
  aktest::Rng& rng = mutator.rng();
  const int kInputs = 3000;
  int withTrack = 0;
  long packets = 0;
  for (int i = 0; i < kInputs; ++i) {
    const size_t b = rng.below(bases.size());
    const Bytes input = mutator.mutate(bases[b], targets[b]);
    aktest::SourceSetup setup;
    setup.faults = aktest::someFaults(rng, input.size());
    if (rng.chance(10)) {
      // Arriving while the container reads: reads past it wait for it.
      setup.downloadInitial = static_cast<LONGLONG>(input.size() / 2);
      // The + 1 keeps the step above zero for inputs under 10 bytes. For 5000 bytes, 2500 are
      // there at first and five steps of 501 bring the rest.
      setup.downloadStep = static_cast<LONGLONG>(input.size() / 10 + 1);
      setup.downloadIntervalMs = 1;
    }
    const long read = drive(input, setup, "mutation " + std::to_string(i) + " of base " +
                                              std::to_string(b));
    if (read >= 0) {
      ++withTrack;
      packets += read;
    }
  }
  // More than 750 of the 3000 inputs must still give a track; otherwise the damage would mostly
  // exercise the refusal to open.
  EXPECT_GT(withTrack, kInputs / 4);
  EXPECT_GT(packets, withTrack);
}

TEST(AsfRobustnessTest, TruncationsAtEveryRecord) {
  for (const Bytes& base : handMade()) {
    const aktest::MutationTargets targets = asftest::asfMutationTargets(base);
    // The returned count is ignored, since a cut file may rightly fail to open; the checks inside
    // drive are the test. std::min keeps the end iterator inside the file when a record start lies
    // past it.
    for (size_t cut : aktest::truncationPoints(base.size(), targets.recordStarts, 40))
      drive(Bytes(base.begin(), base.begin() + static_cast<long>(std::min(cut, base.size()))),
            aktest::SourceSetup(), "cut at " + std::to_string(cut));
  }
}

}  // namespace
