// Damaged MP4/QuickTime input for the container: a seeded run of mutated
// files (small real files from ffmpeg and hand-made ones with every table
// kind and entry form) opened, read whole and seeked to absurd times over a
// memory source, with injected read failures and short reads. Nothing may
// crash, hang or read out of bounds, and every packet keeps its
// invariants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/isobmff/ap4_track.h"
#include "tests/isobmff/mp4_builder.h"
#include "tests/quicktime/quicktime_test_support.h"
#include "tests/support/mutations.h"

namespace {

using aktest::Bytes;

const uint32_t kSeed = 0x5EED0417;

bool isContainer(const Bytes& b, size_t at) {
  static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "wave"};
  for (const char* type : kContainers)
    if (std::equal(type, type + 4, b.begin() + static_cast<long>(at) + 4)) return true;
  return false;
}

// The start of every box, down through the containers, the sample
// description box and the sound sample entries.
void boxStarts(const Bytes& b, size_t begin, size_t end, int depth, std::vector<size_t>* starts) {
  size_t at = begin;
  while (depth < 12 && at + 8 <= end) {
    const uint64_t size = static_cast<uint64_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    if (size < 8 || size > end - at) return;
    starts->push_back(at);
    const std::string type(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8);
    if (isContainer(b, at)) boxStarts(b, at + 8, at + size, depth + 1, starts);
    if (type == "stsd") boxStarts(b, at + 16, at + size, depth + 1, starts);
    if (depth >= 5 && (type == "mp4a" || type == "ac-3" || type == "alac" || type == std::string("ms\0\x11", 4)))
      boxStarts(b, at + 36, at + size, depth + 1, starts);
    at += size;
  }
}

aktest::MutationTargets targetsOf(const Bytes& base) {
  aktest::MutationTargets t;
  boxStarts(base, 0, base.size(), 0, &t.recordStarts);
  t.headerBytes = 16;
  const std::vector<uint64_t> sizes = {0, 1, 7, 8, 16, 0x7FFFFFFF, 0xFFFFFFFF};
  t.fields = {{"box_size", 0, 32, false, sizes},
              {"version", 64, 8, false, {0, 1, 2, 3, 0xFF}},
              // The entry count of table boxes; the first entry behind it.
              {"entry_count", 96, 32, false, sizes},
              {"first_entry", 128, 32, false, sizes},
              {"second_entry", 160, 32, false, sizes}};
  return t;
}

mp4test::SimpleTrack track(const Bytes& entry, int samples, uint32_t perChunk = 3) {
  mp4test::SimpleTrack t;
  t.entry = entry;
  t.samples = mp4test::numberedSamples(samples, 40);
  t.samplesPerChunk = perChunk;
  return t;
}

// Hand-made files: composition offsets, sync samples, two tracks, the
// QuickTime entry forms, a sound track counted by frames.
std::vector<Bytes> handMade() {
  std::vector<Bytes> files;
  mp4test::SoundEntry aac;
  aac.children = mp4test::esds(0x40, {0x12, 0x10});
  mp4test::SimpleFile plain;
  plain.tracks = {track(mp4test::soundEntry(aac), 9)};
  plain.tracks[0].extraTables = {mp4test::ctts(1, {{3, -1024}, {6, 2048}}), mp4test::stss({1, 4, 7})};
  files.push_back(mp4test::buildFile(plain));

  mp4test::SimpleFile two = plain;
  mp4test::SoundEntry v2;
  v2.type = "lpcm";
  v2.version = 2;
  v2.rate64 = 48000;
  v2.channels32 = 2;
  v2.bitsPerChannel = 16;
  v2.bytesPerAudioPacket = 4;
  v2.framesPerAudioPacket = 1;
  two.tracks.push_back(track(mp4test::soundEntry(v2), 5, 2));
  two.tracks[1].id = 2;
  two.mediaFirst = true;
  files.push_back(mp4test::buildFile(two));

  mp4test::SoundEntry mp3;
  mp3.version = 1;
  mp3.samplesPerPacket = 1152;
  mp3.children = mp4test::box("wave", mp4test::esds(0x6B, {}));
  mp4test::SimpleFile mpeg;
  mpeg.major = "qt  ";
  mpeg.tracks = {track(mp4test::soundEntry(mp3), 6)};
  for (Bytes& s : mpeg.tracks[0].samples) s = aktest::concat({0xFF, 0xFD, 0xC0, 0x04}, s);
  files.push_back(mp4test::buildFile(mpeg));

  // ADPCM counted by frames: two chunks of 2,034 frames.
  mp4test::SoundEntry adpcm;
  adpcm.type = std::string("ms\0\x11", 4);
  adpcm.version = 1;
  adpcm.samplesPerPacket = 1017;
  adpcm.bytesPerFrame = 64;
  mp4test::TrackSpec spec;
  spec.stsd = mp4test::stsd({mp4test::soundEntry(adpcm)});
  const size_t header = mp4test::ftyp("qt  ").size();
  spec.tables = {mp4test::stsz(1, 4068), mp4test::stco({header + 8, header + 8 + 128}),
                 mp4test::stsc({{1, 2034, 1}}), mp4test::stts({{4068, 1}})};
  const Bytes movie = mp4test::moov(1000, 92, {mp4test::trak(spec)});
  files.push_back(mp4test::concat({mp4test::ftyp("qt  "), mp4test::box("mdat", Bytes(256, 0x33)), movie}));
  return files;
}

// A few tenths of a second from ffmpeg; none when it is missing.
std::vector<Bytes> realFiles() {
  std::vector<Bytes> files;
  if (!aktest::haveTools({"ffmpeg"})) return files;
  aktest::Signal s;
  s.seconds = 0.3;
  const struct {
    const char* arguments;
    const char* extension;
  } kinds[] = {{"-c:a aac -b:a 64k -movflags +faststart", "m4a"},
               {"-c:a aac -b:a 64k", "mov"},
               {"-c:a adpcm_ima_wav", "mov"},
               {"-c:a pcm_s16be", "mov"},
               {"-c:a mp2 -b:a 128k", "mp4"}};
  for (const auto& k : kinds) {
    const std::string path = qttest::ffmpegFixture(s, k.arguments, k.extension);
    if (!path.empty()) files.push_back(aktest::readFile(path));
  }
  return files;
}

// Opens, reads whole, seeks to absurd times and reads on. -1 without a
// track, else the packets read from the start.
long drive(const Bytes& input, const std::string& what, const host::SourceFaults& faults) {
  aktest::SourceSetup setup;
  setup.faults = faults;
  qttest::Container container(input, setup);
  if (!container.ok()) {
    ADD_FAILURE() << what;
    return -1;
  }
  aktest::DriveOptions options;
  options.what = what;
  // A sample holds a byte at least, or takes 4 bits of a size table; a
  // sound track counted by frames groups them.
  options.maxPackets = 2 * input.size() + 64;
  size_t trackCount = 0;
  aktest::DriveChecks checks;
  checks.onTracks = [&](CMediaContainer&, const TrackList& tracks) {
    trackCount = tracks.size();
    for (const scoped_refptr<CTrack>& t : tracks) {
      const CQuickTimeAudioTrack* track = static_cast<const CQuickTimeAudioTrack*>(t.get());
      EXPECT_EQ(track->m_formats.size(), track->m_codecPrivates.size()) << what;
      for (const boost::shared_ptr<CMediaType>& type : track->m_mediaTypes) {
        const WAVEFORMATEX wave = qttest::waveFormatOf(*type);
        EXPECT_GE(type->FormatLength(), sizeof(WAVEFORMATEX)) << what;
        if (wave.wFormatTag != 0x50) {
          EXPECT_EQ(type->FormatLength(), sizeof(WAVEFORMATEX) + wave.cbSize) << what;
        }
      }
    }
  };
  checks.onRun = [&](const aktest::ReadRun& run) {
    for (const MediaPacketPtr& p : run.packets) {
      EXPECT_GE(p->m_streamId, 1) << what;
      EXPECT_LE(static_cast<size_t>(p->m_streamId), trackCount) << what;
      EXPECT_LE(static_cast<uint32_t>(p->m_data.size()), AP4_Track::kMaxSampleSize) << what;
      EXPECT_LE(static_cast<size_t>(p->m_data.size()), input.size()) << what;
      EXPECT_NE(p->m_start, kNoTime) << what;
      EXPECT_GE(p->m_stop, p->m_start) << what;
    }
    EXPECT_FALSE(run.bounded) << what << ": the packets do not end";
  };
  const aktest::DriveResult result = aktest::driveContainer(*container, options, checks);
  return result.opened && !result.tracks.empty() ? static_cast<long>(result.packetsFromStart) : -1;
}

TEST(QuickTimeRobustnessTest, HandMadeFilesPlay) {
  for (const Bytes& file : handMade()) EXPECT_GT(drive(file, "hand-made", host::SourceFaults()), 0);
}

TEST(QuickTimeRobustnessTest, MutatedFilesThroughTheContainer) {
  std::vector<Bytes> bases = handMade();
  for (const Bytes& real : realFiles()) bases.insert(bases.begin(), 2, real);
  std::vector<aktest::MutationTargets> targets;
  for (const Bytes& base : bases) targets.push_back(targetsOf(base));
  aktest::Mutator mutator(kSeed);
  aktest::Rng& rng = mutator.rng();
  const int kInputs = 3000;
  int withTrack = 0;
  for (int i = 0; i < kInputs; ++i) {
    const size_t b = rng.below(bases.size());
    const Bytes input = mutator.mutate(bases[b], targets[b]);
    const host::SourceFaults faults = aktest::someFaults(rng, input.size());
    if (drive(input, "mutation " + std::to_string(i) + " of base " + std::to_string(b), faults) >= 0)
      ++withTrack;
  }
  // Most damage leaves a track to play behind.
  EXPECT_GT(withTrack, kInputs / 4);
}

TEST(QuickTimeRobustnessTest, TruncationsAtEveryBox) {
  std::vector<Bytes> bases = handMade();
  for (const Bytes& real : realFiles()) bases.push_back(real);
  for (size_t b = 0; b < bases.size(); ++b) {
    const aktest::MutationTargets t = targetsOf(bases[b]);
    for (size_t cut : aktest::truncationPoints(bases[b].size(), t.recordStarts, 40))
      drive(Bytes(bases[b].begin(), bases[b].begin() + static_cast<long>(cut)),
            "base " + std::to_string(b) + " cut at " + std::to_string(cut), host::SourceFaults());
  }
}

}  // namespace
