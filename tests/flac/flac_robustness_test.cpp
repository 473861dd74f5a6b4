// Damaged input for the FLAC container and decoder: a seeded run of
// mutated files (real files made by the flac tool and hand-made edge
// streams) opened, read and seeked over a memory source with injected read
// failures and short reads, and mutated frames and STREAMINFO blocks
// through the decoder. Nothing may crash, hang or read out of bounds; every
// packet keeps its invariants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/flac/flac_decoder.h"
#include "framework/media_types.h"
#include "splitters/flac/flac_container.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"

namespace {

using aktest::Rng;
using flactest::Bytes;
using flactest::FrameSpec;
using flactest::StreamInfo;

// A fixed seed makes a reported "mutation N" repeatable, as long as the base files are the same.
// The decoder test adds 1 to it to get a sequence of its own.
const uint32_t kSeed = 0x5EEDF1AC;

// An empty result means the tools are missing or the file could not be made. Callers have to check
// for it before use.
Bytes realFlac(int channels, int bits, int rate, const char* options) {
  if (!aktest::haveTools({"flac", "ffmpeg"})) return Bytes();
  flactest::FlacFile f;
  f.signal.channels = channels;
  f.signal.bits = bits;
  f.signal.sampleRate = rate;
  f.signal.seconds = 0.3;
  f.options = options;
  const std::string path = flactest::makeFlacFile(f);
  return path.empty() ? Bytes() : aktest::readFile(path);
}

// Hand-made streams at the format's edges.
std::vector<Bytes> edgeInputs() {
  std::vector<Bytes> inputs;
  StreamInfo plain;
  // 8 * 4096 is 32768 samples, the total that the seek points further down are set against.
  plain.totalSamples = 8 * 4096;
  inputs.push_back(flactest::constantStream(plain, 8));
  StreamInfo edges[6];
  edges[0].minBlockSize = 16;
  edges[0].maxBlockSize = 65535;  // a variable-size stream of fixed frames
  edges[1].sampleRate = 1;
  edges[2].sampleRate = 655350;
  edges[3].totalSamples = (uint64_t(1) << 36) - 1;
  edges[4].maxFrameSize = 16;     // frames larger than STREAMINFO says
  edges[5].channels = 8;
  edges[5].bitsPerSample = 32;
  // The edge values go into STREAMINFO alone. constantStream() builds its frames from a default
  // FrameSpec, so the frames disagree with the block in front of them.
  for (const StreamInfo& info : edges) inputs.push_back(flactest::constantStream(info, 6));
  // Seek tables that point anywhere.
  const std::vector<flactest::SeekPoint> wild = {
      {0, 0, 4096}, {4096, ~uint64_t(0) >> 1, 4096}, {8192, ~uint64_t(0), 0},
      {(uint64_t(1) << 62), 14, 1}};
  inputs.push_back(flactest::constantStream(plain, 8, flactest::seekTableBlock(wild, true)));
  // Sample 40000 lies past the 32768 samples that STREAMINFO announces.
  inputs.push_back(flactest::constantStream(
      plain, 8, flactest::seekTableBlock({{0, 0, 0}, {40000, 28, 0}}, true)));
  // Metadata blocks claiming more than the file holds.
  Bytes huge = flactest::constantStream(plain, 4, flactest::metadataBlock(4, true, Bytes(8)));
  // The extra block starts at 42: 4 bytes of "fLaC", a 4-byte block header and 34 bytes of
  // STREAMINFO. Bytes 43 to 45 are its 24-bit length, which now reads 16777215 over a body of 8
  // bytes.
  huge[42 + 1] = 0xFF, huge[42 + 2] = 0xFF, huge[42 + 3] = 0xFF;
  inputs.push_back(huge);
  // Frames with the header codes' edge values.
  for (int code : {0, 6, 7, 15}) {
    // Asking for no frames gives just the marker and STREAMINFO, so frames with a custom header
    // can be appended by hand.
    Bytes s = flactest::constantStream(plain, 0);
    for (int i = 0; i < 5; ++i) {
      FrameSpec spec;
      spec.number = static_cast<uint64_t>(i);
      spec.blockSizeCode = code;
      // The field stores the block size minus one: 255 means 256 samples, and 65535 means 65536,
      // one more than STREAMINFO's 16-bit block sizes can express. Codes 0 and 15 write no field,
      // so the value has no effect there.
      spec.blockSizeField = code == 6 ? 255 : 65535;
      const Bytes f = flactest::constantFrame(spec);
      s.insert(s.end(), f.begin(), f.end());
    }
    inputs.push_back(s);
  }
  for (int rateCode : {12, 13, 14}) {
    Bytes s = flactest::constantStream(plain, 0);
    for (int i = 0; i < 4; ++i) {
      FrameSpec spec;
      spec.number = static_cast<uint64_t>(i);
      spec.sampleRateCode = rateCode;
      // The third frame claims a rate of 0, which must not end up as a divisor when times are
      // worked out. The frames around it claim 1 in the code's unit: kHz for 12, Hz for 13, tens
      // of Hz for 14.
      spec.sampleRateField = i == 2 ? 0 : 1;
      const Bytes f = flactest::constantFrame(spec);
      s.insert(s.end(), f.begin(), f.end());
    }
    inputs.push_back(s);
  }
  // A last frame at 1 Hz: its times pass the largest time.
  Bytes slow = flactest::constantStream(plain, 2);
  FrameSpec late;
  // With blocks of 4096 samples at 1 Hz this frame would start after about 8.8e12 seconds. That is
  // 8.8e19 units of 100 ns, while a signed 64-bit time ends near 9.2e18.
  late.number = 0x7FFFFFFF;
  late.sampleRateCode = 13;
  late.sampleRateField = 1;
  const Bytes lateFrame = flactest::constantFrame(late);
  slow.insert(slow.end(), lateFrame.begin(), lateFrame.end());
  inputs.push_back(slow);
  Bytes syncs = flactest::constantStream(plain, 0);
  // 12000 bytes in which a sync appears at every fourth byte. Where a frame's coded number should
  // begin, the next 0xFF stands instead, so a parser has to give up on one candidate after another
  // without slowing to a crawl.
  for (int i = 0; i < 3000; ++i) syncs.insert(syncs.end(), {0xFF, 0xF8, 0xC9, 0x18});
  inputs.push_back(syncs);
  // The marker with no STREAMINFO behind it, then an input of no bytes.
  inputs.push_back(Bytes{'f', 'L', 'a', 'C'});
  inputs.push_back(Bytes{});
  return inputs;
}

// Where frames and metadata blocks begin, for mutations aimed at their
// fields; found from the bytes (a sync with a sound CRC-8, or a block
// header walked from "fLaC").
void structureOf(const Bytes& input, aktest::MutationTargets* frames,
                 aktest::MutationTargets* blocks) {
  frames->headerBytes = 6;
  // Positions are in bits from the start of the frame, in the order constantFrame() writes them:
  // two sync bytes, then the codes from bit 16, and the coded number from bit 32.
  frames->fields = {{"block_size_code", 16, 4, false, {0, 1, 6, 7, 15}},
                    {"sample_rate_code", 20, 4, false, {0, 12, 13, 14, 15}},
                    {"channel_code", 24, 4, false, {7, 8, 10, 11, 15}},
                    {"sample_size_code", 28, 3, false, {0, 3, 6, 7}},
                    {"frame_number", 32, 8, false, {0x7F, 0xC0, 0xFE, 0xFF}}};
  blocks->headerBytes = 4;
  // Positions count from the block header, so bit 32 is the first bit of the body. The sample rate
  // follows 16 + 16 + 24 + 24 = 80 bits of block and frame sizes. The two streaminfo entries match
  // the layout of the first block; in another block they hit whatever lies there.
  blocks->fields = {{"block_type", 1, 7, false, {0, 3, 6, 7, 126, 127}},
                    {"block_length", 8, 24, false, {0, 17, 18, 34, 35, 0xFFFFFF}},
                    {"streaminfo_min_block", 32, 16, false, {0, 15, 16, 65535}},
                    {"streaminfo_rate", 32 + 80, 20, false, {0, 1, 655350, 0xFFFFF}}};
  size_t at = 4;
  while (at + 4 <= input.size()) {
    blocks->recordStarts.push_back(at);
    // The length is big-endian and leaves out the 4-byte header. For STREAMINFO the bytes 00 00 22
    // give 34, and the walk moves from 4 to 42.
    const size_t length = static_cast<size_t>(input[at + 1]) << 16 | input[at + 2] << 8 | input[at + 3];
    const bool last = input[at] & 0x80;
    // A false length can carry the position past the end. The loop then stops, and the frame scan
    // below finds nothing to list.
    at += 4 + length;
    if (last) break;
  }
  // The mask accepts 0xF8 and 0xF9, fixed and variable block sizes. Two matching bytes are enough,
  // so a lookalike inside frame data is listed as well. The sum i + 6 keeps the comparison from
  // wrapping below zero on tiny inputs.
  for (size_t i = at; i + 6 < input.size(); ++i)
    if (input[i] == 0xFF && (input[i + 1] & 0xFE) == 0xF8) frames->recordStarts.push_back(i);
}

void checkRun(const aktest::ReadRun& run, const std::string& what) {
  const std::string where =
      run.fromStart ? what : what + " after a seek to " + std::to_string(run.seekTime);
  for (const MediaPacketPtr& p : run.packets) {
    EXPECT_EQ(p->m_streamId, 1) << where;
    EXPECT_GE(p->m_data.size(), 1) << where;
    EXPECT_LE(p->m_data.size(), CFlacFrameParser::kMaxFrameBytes) << where;
    EXPECT_GE(p->m_start, 0) << where;
    EXPECT_GE(p->m_stop, p->m_start) << where;
  }
  // The run is bounded when it reaches maxPackets, which driveContainer() sets to size / 6 + 2. A
  // 600-byte input may give at most 102 packets; more would mean the same bytes are being handed
  // out again.
  EXPECT_FALSE(run.bounded) << where << ": the packets do not end";
}

// Opens the input, reads it whole, then seeks to times in and past it and
// reads on. The packets read from the start; -1 without a track.
long driveContainer(const Bytes& input, bool download, const std::string& what,
                    const host::SourceFaults& faults = host::SourceFaults()) {
  aktest::SourceSetup setup;
  setup.faults = faults;
  if (download) setup.downloadInitial = static_cast<LONGLONG>(input.size());
  aktest::DriveOptions options;
  options.what = what;
  // Every packet holds a frame of at least 6 bytes.
  options.maxPackets = input.size() / 6 + 2;
  aktest::DriveChecks checks;
  checks.onTracks = [&](CMediaContainer& c, const TrackList& tracks) {
    EXPECT_EQ(tracks.size(), 1u) << what;
    const CMediaType& type = *tracks[0]->m_mediaTypes.at(0);
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_FLAC)) << what;
    // 18 bytes of WAVEFORMATEX, then 42 bytes: the "fLaC" marker, a block header and the 34-byte
    // STREAMINFO.
    EXPECT_EQ(type.FormatLength(), 18u + 42u) << what;
    EXPECT_GE(c.m_duration, 0) << what;
    c.prepareSeeking();
  };
  checks.onRun = [&](const aktest::ReadRun& run) { checkRun(run, what); };
  const aktest::DriveResult result =
      aktest::driveInput<CFlacContainer>(input, setup, options, checks);
  // Zero and -1 differ: zero is a track that gave no packets, -1 is an input that did not open or
  // has no track.
  return result.opened && !result.tracks.empty() ? static_cast<long>(result.packetsFromStart)
                                                 : -1;
}

// No edge input is required to open. The test asks for the track and packet checks to hold on
// whatever does come out, with and without the download setup.
TEST(FlacRobustnessTest, EdgeStreamsThroughTheContainer) {
  const std::vector<Bytes> inputs = edgeInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    driveContainer(inputs[i], false, "edge input " + std::to_string(i));
    driveContainer(inputs[i], true, "edge input " + std::to_string(i) + " downloading");
  }
}

TEST(FlacRobustnessTest, MutatedStreamsThroughTheContainer) {
  std::vector<Bytes> bases = edgeInputs();
  for (const Bytes& real : {realFlac(2, 16, 44100, ""), realFlac(1, 8, 8000, "-b 192"),
                            realFlac(8, 16, 48000, "-b 1152"), realFlac(2, 24, 96000, "-8"),
                            realFlac(2, 16, 44100, "--no-seektable --no-padding -b 576")})
    if (!real.empty()) bases.insert(bases.begin(), 4, real);
  // One entry per base, with the same index. The targets are therefore found after the real files
  // have been inserted, which shifts the hand-made ones.
  std::vector<aktest::MutationTargets> frameTargets(bases.size()), blockTargets(bases.size());
  for (size_t b = 0; b < bases.size(); ++b) structureOf(bases[b], &frameTargets[b], &blockTargets[b]);
  aktest::Mutator mutator(kSeed);
  // A reference, so the choices made here and the mutator's own draws come from one sequence. An
  // added, removed or reordered draw changes the inputs that follow it.
  Rng& rng = mutator.rng();
  const int kInputs = 3000;
  int withTrack = 0;
  long packets = 0;
  for (int i = 0; i < kInputs; ++i) {
    // With the tools present there are five real files, four copies each, beside 21 hand-made
    // inputs, so 20 of 41 picks land on real audio. Without them the list is shorter and the same
    // seed gives other inputs.
    const size_t b = rng.below(bases.size());
    const Bytes input = mutator.mutate(bases[b], rng.chance(50) ? frameTargets[b] : blockTargets[b]);
    const host::SourceFaults faults = aktest::someFaults(rng, input.size());
    const long read = driveContainer(input, rng.chance(20), "mutation " + std::to_string(i), faults);
    if (read >= 0) {
      ++withTrack;
      packets += read;
    }
  }
  // Most damage leaves a playable stream behind.
  EXPECT_GT(withTrack, kInputs / 4);
  // Keeps the test from passing on streams that open but give nothing: on average an opened input
  // has to yield more than one packet.
  EXPECT_GT(packets, withTrack);
}

// Picks a frame and one of six treatments. The list of frames must not be empty, but the result
// may be.
Bytes mutateFrame(const std::vector<Bytes>& frames, Rng& rng) {
  Bytes f = frames[rng.below(frames.size())];
  switch (rng.below(6)) {
    case 0:
      // 1 to 24 single-bit flips. Two of them can hit the same bit and cancel out.
      for (int i = 0, n = 1 + static_cast<int>(rng.below(24)); i < n && !f.empty(); ++i)
        f[rng.below(f.size())] ^= static_cast<BYTE>(1u << rng.below(8));
      break;
    case 1:
      // The + 1 lets the cut leave the frame whole as well as empty.
      f.resize(rng.below(f.size() + 1));
      break;
    case 2:
      f.resize(rng.chance(20) ? 300000 : rng.below(4096));
      for (BYTE& byte : f) byte = static_cast<BYTE>(rng.next());
      break;
    case 3: {
      // Two frames in one sample. The reference points into the list and not into f, so growing f
      // cannot invalidate it.
      const Bytes& other = frames[rng.below(frames.size())];
      f.insert(f.end(), other.begin(), other.end());
      break;
    }
    case 4:
      // Keeps a sound beginning and scrambles the rest, so the header can still parse while the
      // body is noise.
      for (size_t i = rng.below(f.size() + 1); i < f.size(); ++i) f[i] = static_cast<BYTE>(rng.next());
      break;
    default:
      break;  // unchanged: the decoder finds its way back
  }
  return f;
}

TEST(FlacRobustnessTest, MutatedFramesAndStreamInfoThroughTheDecoder) {
  const Bytes real = realFlac(2, 16, 44100, "-b 1152");
  if (real.empty()) GTEST_SKIP() << "flac and ffmpeg needed";
  aktest::ContainerUnderTest<CFlacContainer> container(real);
  ASSERT_TRUE(container->open());
  const TrackList tracks = aktest::tracksOf(*container);
  ASSERT_FALSE(tracks.empty());
  // A copy, since each run below starts again from the undamaged type.
  const CMediaType realType = *tracks[0]->m_mediaTypes[0];
  ASSERT_TRUE(container->seek(0));
  std::vector<Bytes> frames;
  for (const MediaPacketPtr& p : aktest::readAllPackets(*container)) frames.push_back(aktest::packetBytes(*p));
  ASSERT_FALSE(frames.empty());

  Rng rng(kSeed + 1);
  int decoded = 0;
  for (int run = 0; run < 60; ++run) {
    CMediaType type = realType;
    // STREAMINFO's body starts at byte 26 of this format: 18 bytes of WAVEFORMATEX, 4 of marker
    // and 4 of block header. The differing moduli let damage combine: run 0 keeps the format
    // intact, while run 7 gets both the STREAMINFO and the cbSize change.
    Bytes format(type.Format(), type.Format() + type.FormatLength());
    // STREAMINFO's fields, then the WAVEFORMATEX's, now and then.
    if (run % 3 == 1)
      for (int k = 0; k < 6; ++k) format[18 + 8 + rng.below(34)] ^= static_cast<BYTE>(rng.next());
    // Offset 16 is cbSize. It becomes 0 to 63 while 42 bytes really follow.
    if (run % 5 == 2) aktest::patchLE(&format, 16, rng.next() % 64, 2);
    if (run % 7 == 3) format.resize(rng.below(format.size() + 1));
    // Offset 2 is nChannels, set here to 0 to 11.
    if (run % 11 == 4) aktest::patchLE(&format, 2, rng.below(12), 2);
    type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    std::vector<host::PushSample> samples;
    REFERENCE_TIME time = 0;
    for (int i = 0; i < 40; ++i) {
      host::PushSample s;
      s.bytes = mutateFrame(frames, rng);
      // Now and then a gap of half a second, in 100 ns units, before the sample.
      s.start = rng.chance(5) ? time + 5000000 : time;
      // One block of 1152 samples at 44100 Hz lasts 261224 units of 100 ns.
      s.stop = s.start + 261224;
      time = s.stop;
      samples.push_back(std::move(s));
    }
    aktest::PushOptions options;
    options.acceptAnything = true;
    const aktest::PushedDecode d = aktest::decodeSamples(flactest::kFlacDecoder, type, samples, options);
    // Refusing a damaged type is a valid outcome. Once connected, the decoder has to reach the end
    // of the stream whatever the samples hold.
    if (!d.connected) continue;
    EXPECT_EQ(d.completion, EC_COMPLETE) << run;
    for (const host::ReceivedSample& s : d.out.samples) EXPECT_GT(s.length, 0) << run;
    decoded += static_cast<int>(d.out.samples.size());
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
