// Seeded damage: mutated RealMedia files through the container (open,
// tracks, reads and absurd seeks, with short reads, failing bytes and
// downloads), through the splitter's pins (the AAC split, the AC-3 swap),
// and mutated input types and frames through the RealAudio decoder over the
// real codec libraries. Nothing may crash, hang or read out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/realaudio/realaudio_decoder.h"
#include "framework/class_list.h"
#include "framework/media_types.h"
#include "platform/registry.h"
#include "splitters/realmedia/realmedia_container.h"
#include "splitters/realmedia/realmedia_splitter.h"
#include "tests/realaudio_codecs/codec_folder.h"
#include "tests/realmedia/rm_files.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"

namespace {

using rmtest::Bytes;
using rmtest::inputType;
using rmtest::wave;

const aktest::FilterMaker kSplitter{classInfo(kRealMediaSplitterRow).text,
                                  CRealMediaSplitter::CreateInstance};
const aktest::FilterMaker kDecoder{classInfo(kRealAudioDecoderRow).text,
                                  CRealAudioDecoder::CreateInstance};

// Hand-made bases (no tool needed): 14.4 with an index ahead of the data,
// two streams out of order, a Cook and a Sipro stream, and AAC with its
// table of access-unit sizes.
std::vector<Bytes> handMadeBases() {
  std::vector<Bytes> bases;
  rmtest::FileSpec lpc;
  lpc.streams.push_back({0, "audio/x-pn-realaudio", rmtest::realAudioHeader({})});
  for (uint32_t i = 0; i < 40; ++i) {
    lpc.packets.push_back({0, 1000 + 20 * i, i % 4 == 0, Bytes(20, static_cast<BYTE>(i * 13))});
    if (i % 4 == 0) lpc.indexSpec.packets.push_back(i);
  }
  lpc.index = true;
  lpc.durationMs = 800;
  bases.push_back(rmtest::buildFile(lpc).bytes);

  rmtest::FileSpec mixed;
  rmtest::RealAudioHeaderSpec cook;
  cook.version = 5;
  cook.codec = "cook";
  cook.sampleRate = 44100;
  cook.channels = 2;
  cook.codedFrameSize = 372;
  cook.subPacketHeight = 2;
  cook.subPacketSize = 186;
  cook.codecData = {1, 0, 0, 2, 2, 0, 0, 16};
  rmtest::RealAudioHeaderSpec sipro;
  sipro.codec = "sipr";
  sipro.flavor = 1;
  sipro.codedFrameSize = 19;
  sipro.subPacketHeight = 6;
  mixed.streams.push_back({1, "audio/x-pn-realaudio", rmtest::realAudioHeader(cook)});
  mixed.streams.push_back({0, "audio/x-pn-multirate-realaudio", rmtest::realAudioHeader(sipro)});
  mixed.streams.push_back({2, "video/x-pn-realvideo", Bytes(34, 7)});
  for (uint32_t i = 0; i < 30; ++i)
    mixed.packets.push_back({static_cast<uint16_t>(i % 3), 20 * i, true,
                             Bytes(i % 3 == 1 ? 372 : 57, static_cast<BYTE>(i))});
  bases.push_back(rmtest::buildFile(mixed).bytes);

  rmtest::FileSpec aac;
  rmtest::RealAudioHeaderSpec raac;
  raac.version = 5;
  raac.codec = "raac";
  raac.sampleRate = 44100;
  raac.channels = 2;
  raac.codecData = {2, 0x12, 0x10};
  aac.streams.push_back({0, "audio/x-pn-realaudio", rmtest::realAudioHeader(raac)});
  for (uint32_t i = 0; i < 20; ++i) {
    aktest::ByteWriter payload;
    payload.be16(32).be16(100 + i).be16(50);
    payload.fill(150 + i, static_cast<BYTE>(i));
    aac.packets.push_back({0, 46 * i, true, payload.take()});
  }
  bases.push_back(rmtest::buildFile(aac).bytes);
  return bases;
}

// Chunk and packet starts, where the aimed mutations go.
aktest::MutationTargets targetsOf(const Bytes& file) {
  aktest::MutationTargets targets;
  targets.headerBytes = 12;
  for (size_t at = 0; at + 10 <= file.size();) {
    targets.recordStarts.push_back(at);
    const uint32_t size = static_cast<uint32_t>(file[at + 4]) << 24 | file[at + 5] << 16 |
                          file[at + 6] << 8 | file[at + 7];
    if (std::memcmp(&file[at], "DATA", 4) == 0 || size < 10) break;
    at += size;
  }
  for (const rmtest::FilePacket& p : rmtest::filePackets(file))
    targets.recordStarts.push_back(p.offset);
  // The chunk head's size and version, a packet's version, length and
  // stream number alike at the record's start.
  targets.fields = {{"size_or_stream", 32, 32, false, {0, 1, 9, 10, 18, 0x7FFFFFFF}},
                    {"version_or_length", 0, 16, false, {0, 1, 2, 11, 12, 0xFFFF}},
                    {"length", 16, 16, false, {0, 10, 11, 12, 13, 0xFFFF}},
                    {"chunk_version", 64, 16, false, {0, 1}}};
  return targets;
}

std::vector<Bytes> bases() {
  std::vector<Bytes> all = handMadeBases();
  if (aktest::haveTools({"ffmpeg"})) {
    aktest::Signal signal;
    signal.sampleRate = 48000;
    signal.seconds = 0.5;
    const std::string ac3 = aktest::makeFixture(
        signal, "ffmpeg -v error -y -i {in} -c:a ac3 -b:a 96k -f rm {out}", "rm");
    if (!ac3.empty()) all.push_back(aktest::readFile(ac3));
  }
  return all;
}

TEST(RealMediaRobustnessTest, MutatedFilesThroughTheContainer) {
  const std::vector<Bytes> files = bases();
  std::vector<aktest::MutationTargets> targets;
  for (const Bytes& file : files) targets.push_back(targetsOf(file));
  aktest::Mutator mutator(0x5EA1);
  for (int i = 0; i < 2400; ++i) {
    const size_t which = static_cast<size_t>(i) % files.size();
    const Bytes input = mutator.mutate(files[which], targets[which]);
    aktest::SourceSetup setup;
    if (i % 5 == 0) setup.faults = aktest::someFaults(mutator.rng(), input.size());
    // Some files are still downloading: the scan for key frames stops
    // where the data ends so far, and reads wait for the rest.
    if (i % 7 == 0) {
      setup.downloadInitial = static_cast<LONGLONG>(mutator.rng().below(input.size() + 1));
      setup.downloadStep = static_cast<LONGLONG>(input.size() / 8 + 1);
      setup.downloadIntervalMs = 1;
    }
    aktest::ContainerUnderTest<CRealMediaContainer> container(input, setup);
    ASSERT_TRUE(container.ok());
    aktest::DriveOptions options;
    options.what = "realmedia mutation " + std::to_string(i);
    options.maxPackets = 20000;
    options.timeLimitMs = 30000;
    aktest::DriveChecks checks;
    checks.onTracks = [](CMediaContainer&, const TrackList& tracks) {
      for (const scoped_refptr<CTrack>& track : tracks) {
        ASSERT_FALSE(track->m_mediaTypes.empty());
        EXPECT_GE(track->m_id, 1);
        EXPECT_LE(track->m_id, 65536);
      }
    };
    checks.onRun = [](const aktest::ReadRun& run) {
      for (const MediaPacketPtr& packet : run.packets) EXPECT_LE(packet->m_data.m_size, 65535 - 12);
    };
    aktest::driveContainer(*container, options, checks);
  }
}

// The pins of the whole splitter: mutated files played to their end with
// every pin straight into a renderer.
TEST(RealMediaRobustnessTest, MutatedFilesThroughThePins) {
  const std::vector<Bytes> files = handMadeBases();
  aktest::Mutator mutator(0xAACE);
  for (int i = 0; i < 600; ++i) {
    const size_t which = static_cast<size_t>(i) % files.size();
    const Bytes input = mutator.mutate(files[which], targetsOf(files[which]));
    aktest::PlayOptions options;
    options.timeoutMs = 20000;
    // Whether it plays is the file's business; it must end.
    const aktest::Played played = aktest::playBytes(input, kSplitter, {}, options);
    EXPECT_NE("playback did not complete", played.error) << "mutation " << i;
  }
}

// Mutated input types and frames through the decoder over the real codec
// libraries: refused types are refused, accepted ones decode whatever comes.
TEST(RealAudioRobustnessTest, MutatedTypesAndFramesThroughTheDecoder) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Software\\RealNetworks\\Preferences\\DT_Codecs", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::wstring folder = ratest::wideCodecFolder();
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);

  struct Base {
    const GUID* subtype;
    WAVEFORMATEX format;
    rmtest::RealAudioHeaderSpec header;
  };
  std::vector<Base> bases;
  rmtest::RealAudioHeaderSpec h;
  bases.push_back({&MEDIASUBTYPE_14_4, wave(8000, 1), h});
  h.codec = "sipr";
  h.flavor = 3;
  h.codedFrameSize = 40;
  h.subPacketHeight = 3;
  h.sampleRate = 16000;
  bases.push_back({&MEDIASUBTYPE_SIPR, wave(16000, 1), h});
  h = rmtest::RealAudioHeaderSpec();
  h.version = 5;
  h.codec = "cook";
  h.sampleRate = 44100;
  h.channels = 2;
  h.codedFrameSize = 372;
  h.subPacketHeight = 2;
  h.subPacketSize = 186;
  h.codecData = {1, 0, 0, 2, 2, 0, 0, 16};
  bases.push_back({&MEDIASUBTYPE_COOK, wave(44100, 2), h});
  h = rmtest::RealAudioHeaderSpec();
  h.codec = "28_8";
  h.codedFrameSize = 38;
  h.subPacketHeight = 2;
  bases.push_back({&MEDIASUBTYPE_28_8, wave(8000, 1), h});

  aktest::MutationTargets targets;
  targets.recordStarts = {0};
  targets.headerBytes = 48;
  targets.fields = {{"header_version", 128, 16, false, {3, 4, 5, 6}},
                    {"flavor", 176, 16, false, {0, 3, 4, 0xFFFF}},
                    {"coded_frame_size", 192, 32, false, {0, 1, 38, 0xFFFFFFFF}},
                    {"sub_packet_height", 320, 16, false, {0, 1, 0xFFFF}},
                    {"sub_packet_size", 352, 16, false, {0, 1, 0xFFFF}}};
  aktest::Mutator mutator(0xDEC0);
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    const Base& base = bases[static_cast<size_t>(i) % bases.size()];
    const Bytes header = mutator.mutate(rmtest::realAudioHeader(base.header), targets);
    const CMediaType type = inputType(*base.subtype, base.format, header);
    {
      aktest::Created<CRealAudioDecoder> decoder;
      if (decoder->CheckInputType(&type) != S_OK) continue;
    }
    ++accepted;
    std::vector<host::PushSample> samples;
    for (int s = 0; s < 6; ++s) {
      host::PushSample sample;
      sample.bytes.resize(mutator.rng().below(900));
      for (BYTE& b : sample.bytes) b = static_cast<BYTE>(mutator.rng().next());
      sample.start = s * 200000;
      sample.stop = sample.start + 1;
      samples.push_back(sample);
    }
    aktest::decodeSamples(kDecoder, type, samples);
  }
  EXPECT_GT(accepted, 20);
}

}  // namespace
