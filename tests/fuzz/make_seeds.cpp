// Makes the harnesses' seed corpora: a few small real files per format from
// the tools the suites use (cached fixtures of deterministic signals), each
// framed for its container harness; the input types and first packets
// their containers give, framed for the decoder harnesses; and WAVE files
// for the encoder harness.
//
//   make_seeds OUTPUT_DIR     (one directory per harness below it)
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "framework/media_types.h"
#include "splitters/aac/aac_container.h"
#include "splitters/aiff/aiff_container.h"
#include "splitters/dts/dts_container.h"
#include "splitters/flac/flac_container.h"
#include "splitters/ape/ape_container.h"
#include "splitters/asf/asf_container.h"
#include "splitters/musepack/musepack_container.h"
#include "splitters/quicktime/quicktime_container.h"
#include "splitters/realmedia/realmedia_container.h"
#include "tests/dts/dts_test_support.h"
#include "tests/fuzz/decoder_subtypes.h"
#include "tests/fuzz/input_layout.h"
#include "tests/realmedia/rm_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/ffprobe.h"
#include "tests/support/test_support.h"
#include "tests/wma/wma_test_support.h"

namespace {

using aktest::Bytes;
using akfuzz::InputBytes;

// Set once in main() before any seed is made; writeSeed() puts it in front of every path.
std::string g_output;
// Sticky: a failure sets it and nothing clears it, so the remaining seeds are still written and
// main() reports the failure in its exit code.
bool g_failed = false;

// Creates the harness's directory on demand. The result of mkdir is ignored because the directory
// normally exists from the second seed on; if it really could not be made, the write below fails
// and reports it. Only one level is created, so g_output must exist already. Names must be unique
// within a harness, since equal names share one path.
void writeSeed(const std::string& harness, const std::string& name, const InputBytes& bytes) {
  const std::string dir = g_output + "/" + harness;
  mkdir(dir.c_str(), 0755);
  if (!aktest::writeFile(dir + "/" + name, bytes)) {
    std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
    g_failed = true;
  }
}

aktest::Signal signal(int rate, int channels, int bits, double seconds) {
  aktest::Signal s;
  s.sampleRate = rate;
  s.channels = channels;
  s.bits = bits;
  s.seconds = seconds;
  return s;
}

// The signal, command and extension go to makeFixture(), which fills in {in} and {out}; the name
// becomes the seed's file name. The patch works on the bytes read back into memory, so the cached
// fixture stays as the tool wrote it.
struct FileSeed {
  std::string name;
  aktest::Signal signal;
  std::string command;
  std::string extension;
  // Rewrites the tool's file (a field it writes wrong); may be empty.
  std::function<void(Bytes*)> patch;
};

// The container opened on `file`: its first type and first packets framed
// for the decoder harness when `subtypes` takes the type.
template <class C>
void decoderSeed(const Bytes& file, const std::string& harness, const std::string& name,
                 const std::vector<GUID>& subtypes) {
  aktest::ContainerUnderTest<C> container(file);
  // Every early return here is silent and leaves g_failed alone: callers offer files of mixed
  // types and expect those that do not suit the decoder to give no seed.
  if (!container.ok() || !container->open()) return;
  const TrackList tracks = aktest::tracksOf(*container);
  if (tracks.empty() || tracks[0]->m_mediaTypes.empty()) return;
  const CMediaType& type = *tracks[0]->m_mediaTypes[0];
  // Checked before subtypeSelector() is asked, so that the selector is only taken for a subtype in
  // the list. This is also what lets one file be offered to several decoders, as quickTimeSeeds()
  // does.
  bool taken = false;
  for (const GUID& subtype : subtypes) taken |= IsEqualGUID(subtype, *type.Subtype()) != 0;
  if (!taken) return;
  container->seek(0);
  const MediaPacketList packets = aktest::readAllPackets(*container, 24);
  // The format block is copied whole, and its length must fit the two bytes decoderInput() has for
  // it.
  InputBytes input = akfuzz::decoderInput(
      akfuzz::subtypeSelector(subtypes, *type.Subtype()),
      InputBytes(type.Format(), type.Format() + type.FormatLength()));
  int count = 0;
  for (const MediaPacketPtr& packet : packets) {
    // The cap is held here as well, so a seed has at most 24 samples whatever number of packets
    // the read above returns.
    if (count++ == 24) break;
    // Only these two properties of a packet are carried over; a packet with both gives 2 | 1 = 3.
    // The flags for missing times, preroll, new segments and flushes stay clear in the seeds.
    const uint8_t flags = (packet->m_syncPoint ? akfuzz::kSampleSyncPoint : 0) |
                          (packet->m_discontinuity ? akfuzz::kSampleDiscontinuity : 0);
    const Bytes bytes = aktest::packetBytes(*packet);
    akfuzz::appendSample(&input, flags, bytes.data(), bytes.size());
  }
  writeSeed(harness, name, input);
}

// A file for a container harness: read whole, with short reads and while
// downloading (4 KiB at once, 4 KiB a step).
void containerSeeds(const std::string& harness, const std::string& name, const Bytes& file) {
  // Mode 0 also leaves the byte stream bit clear, so the source offers ISourceByteStream, and
  // selects the first pre-read target.
  writeSeed(harness, name, akfuzz::containerInput(file));
  // The parameter is the largest read less one, so 511 means at most 512 bytes a read.
  writeSeed(harness, name + "-short", akfuzz::containerInput(file, akfuzz::kShortReads, 511));
  // Two 12-bit fields share the parameter: 256 in the low one stands for 256 x 16 = 4096 bytes
  // there at once, and 255 in the high one sets the step. Together they make 0xFF100, which fits
  // the three bytes the header keeps.
  writeSeed(harness, name + "-download",
            akfuzz::containerInput(file, akfuzz::kDownload, 256 | 255u << 12));
}

// Makes each file and hands its bytes on; a file a tool cannot make fails
// the run.
void eachFile(const std::vector<FileSeed>& seeds, const std::function<void(const FileSeed&, const Bytes&)>& use) {
  for (const FileSeed& seed : seeds) {
    const std::string path = aktest::makeFixture(seed.signal, seed.command, seed.extension);
    // An empty path is how makeFixture() reports failure. The loop goes on to the next file, so
    // one missing tool costs only its own seeds.
    if (path.empty()) {
      std::fprintf(stderr, "make_seeds: %s failed:\n%s\n", seed.name.c_str(),
                   aktest::lastToolOutput().c_str());
      g_failed = true;
      continue;
    }
    Bytes bytes = aktest::readFile(path);
    // Patched before the bytes are handed on, so the container seeds and the decoder seed made
    // from them agree.
    if (seed.patch) seed.patch(&bytes);
    use(seed, bytes);
  }
}

// Callers append the codec and output options directly, hence the space at the end. The bitexact
// flag stands after the input and so applies to the output: it keeps ffmpeg's version strings out,
// which would otherwise change the seeds from one build to the next.
const char kFfmpeg[] = "ffmpeg -nostdin -v error -y -i {in} -fflags +bitexact ";

// Overwrites each match in place with as many bytes as `from` has, so `to` must be at least that
// long. The file keeps its size, and the offsets and lengths stored in it stay right.
void replaceAll(Bytes* bytes, const char* from, const char* to) {
  const size_t n = std::strlen(from);
  // The sum is compared instead of subtracting n from the size, which would wrap for a file
  // shorter than the pattern: with 3 bytes and n = 4, 0 + 4 <= 3 is false and nothing is read.
  for (size_t i = 0; i + n <= bytes->size(); ++i)
    if (std::memcmp(bytes->data() + i, from, n) == 0) std::memcpy(bytes->data() + i, to, n);
}

// The rows vary rate and channel count. The last one also puts an ID3v2 tag ahead of the first
// ADTS frame and marks the frames as MPEG-2, so a reader has to skip the tag before it finds a
// sync word.
void aacSeeds() {
  const std::vector<FileSeed> files = {
      {"stereo-44k", signal(44100, 2, 16, 0.3), std::string(kFfmpeg) + "-c:a aac -b:a 128k -f adts {out}", "aac", nullptr},
      {"mono-22k", signal(22050, 1, 16, 0.3), std::string(kFfmpeg) + "-c:a aac -b:a 48k -f adts {out}", "aac", nullptr},
      {"5.1-48k", signal(48000, 6, 16, 0.2), std::string(kFfmpeg) + "-c:a aac -b:a 192k -f adts {out}", "aac", nullptr},
      {"id3-mpeg2", signal(32000, 2, 16, 0.2),
       std::string(kFfmpeg) + "-c:a aac -b:a 64k -write_id3v2 1 -write_mpeg2 1 -f adts {out}", "aac", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("aac_container", seed.name, file);
    decoderSeed<CAACContainer>(file, "aac_decoder", seed.name, akfuzz::aacDecoderSubtypes());
  });
}

// Rows without -t let sox choose the format by the output's extension, so the extension matters
// there. These files give container seeds only.
void aiffSeeds() {
  const std::vector<FileSeed> files = {
      {"aiff-16", signal(44100, 2, 16, 0.05), "sox {in} {out}", "aiff", nullptr},
      {"aifc-8-mono", signal(8000, 1, 16, 0.1), "sox {in} -b 8 -t aifc {out}", "aifc", nullptr},
      {"aiff-24-6ch", signal(48000, 6, 24, 0.02), "sox {in} {out}", "aiff", nullptr},
      {"snd-mulaw", signal(8000, 1, 16, 0.1), "sox {in} -t au -e mu-law {out}", "au", nullptr},
      {"snd-32", signal(22050, 2, 32, 0.02), "sox {in} -t au -e signed -b 32 {out}", "au", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("aiff_container", seed.name, file);
  });
}

void apeSeeds() {
  const std::string jmac = aktest::jmacCommand();
  aktest::Signal mono = signal(22050, 1, 16, 0.2);
  aktest::Signal wide = signal(44100, 2, 24, 0.1);
  aktest::Signal stereo = signal(44100, 2, 16, 0.2);
  // Must come before the table below: its rows copy the signals, and a flag set later would not
  // reach them.
  for (aktest::Signal* s : {&mono, &wide, &stereo}) s->plainHeader = true;
  const std::vector<FileSeed> files = {
      {"stereo-c2", stereo, jmac + " c2 {in} {out}", "ape", nullptr},
      {"mono-c1", mono, jmac + " c1 {in} {out}", "ape", nullptr},
      {"24bit-c4", wide, jmac + " c4 {in} {out}", "ape", nullptr},
      {"stereo-c5", stereo, jmac + " c5 {in} {out}", "ape", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("ape_container", seed.name, file);
  });
}

// mpcenc takes only 32, 37.8, 44.1 and 48 kHz, so the mono row uses 32000; the 22050 used for
// other formats would make the tool fail.
void musepackSeeds() {
  const std::vector<FileSeed> files = {
      {"stereo-44k", signal(44100, 2, 16, 0.3), "mpcenc --silent --overwrite {in} {out}", "mpc", nullptr},
      {"mono-32k", signal(32000, 1, 16, 0.3), "mpcenc --silent --overwrite --radio {in} {out}", "mpc", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("musepack_container", seed.name, file);
  });
}

// One size fills both frame size fields. builtRealMediaFiles() reads frameSize and subPacketHeight
// back from the result to shape the packets, and a zero in either makes it use a default.
rmtest::RealAudioHeaderSpec raHeader(const char* codec, int version, uint16_t rate, uint16_t channels,
                                     uint16_t frame, uint16_t height, uint16_t subPacket,
                                     const Bytes& codecData = {}, uint16_t flavor = 0) {
  rmtest::RealAudioHeaderSpec spec;
  spec.version = version;
  spec.codec = codec;
  spec.sampleRate = rate;
  spec.channels = channels;
  spec.codedFrameSize = frame;
  spec.frameSize = frame;
  spec.subPacketHeight = height;
  spec.subPacketSize = subPacket;
  spec.codecData = codecData;
  spec.flavor = flavor;
  return spec;
}

// RealAudio streams no tool here writes, built around payloads of the
// right size: Cook interleaved, ATRAC3, Sipro, 28.8 and AAC.
std::vector<std::pair<std::string, Bytes>> builtRealMediaFiles() {
  const Bytes cookStereo = {0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x10};
  // Where a sub-packet size is given it divides the frame evenly: 372 = 2 x 186 and 384 = 2 x 192.
  // Keep that when changing a row, as payloads are made exactly one frame long.
  const std::pair<const char*, rmtest::RealAudioHeaderSpec> kinds[] = {
      {"cook", raHeader("cook", 5, 44100, 2, 372, 2, 186, cookStereo)},
      {"atrc", raHeader("atrc", 5, 44100, 2, 384, 2, 192, {0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0})},
      {"sipr", raHeader("sipr", 4, 16000, 1, 40, 2, 0, {}, 3)},
      {"28_8", raHeader("28_8", 4, 8000, 1, 38, 2, 0)},
      {"racp", raHeader("racp", 5, 44100, 2, 0, 0, 0, {2, 0x12, 0x10})},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& kind : kinds) {
    rmtest::FileSpec spec;
    spec.durationMs = 1000;
    rmtest::StreamSpec stream;
    stream.typeSpecific = rmtest::realAudioHeader(kind.second);
    spec.streams.push_back(stream);
    // Restarted for each file, so the payloads are the same on every run and do not depend on the
    // order of the kinds.
    uint32_t state = 7;
    // A header without a frame size, as for racp, gets payloads of 64 bytes, so its packets are
    // not empty.
    const size_t payload = kind.second.frameSize ? kind.second.frameSize : 64;
    // A height of zero becomes 1, which keeps the modulo below from dividing by zero and makes
    // every packet a key frame. With a height of 2, packets 0, 2, 4 and 6 are key frames, the
    // starts of the interleaved groups.
    const int height = kind.second.subPacketHeight ? kind.second.subPacketHeight : 1;
    for (int p = 0; p < 8; ++p) {
      rmtest::PacketSpec packet;
      packet.timestamp = static_cast<uint32_t>(p * 100);
      packet.keyFrame = p % height == 0;
      packet.payload.resize(payload);
      // A linear congruential generator in wrapping 32-bit arithmetic. The top byte is used
      // because the low bits of such a generator repeat after short periods. From 7 the first
      // state is 3429651764, which gives the byte 204.
      for (BYTE& b : packet.payload) b = static_cast<BYTE>((state = state * 1103515245u + 12345u) >> 24);
      spec.packets.push_back(packet);
    }
    spec.index = true;
    // Indices into the eight packets above. Both are key frames for heights 1 and 2, so an index
    // entry does not point into the middle of a group.
    spec.indexSpec.packets = {0, 4};
    files.push_back({kind.first, rmtest::buildFile(spec).bytes});
  }
  return files;
}

void realMediaSeeds() {
  // The patch on the second row renames the codec in the header. Both names have four characters,
  // as replaceAll() requires.
  const std::vector<FileSeed> files = {
      {"ac3-dnet", signal(48000, 2, 16, 0.3), std::string(kFfmpeg) + "-c:a ac3 -b:a 96k {out}", "rm", nullptr},
      {"14_4", signal(8000, 1, 16, 0.3), std::string(kFfmpeg) + "-c:a real_144 {out}", "rm",
       [](Bytes* b) { replaceAll(b, "lpcJ", "14_4"); }},
  };
  // Shared by the files ffmpeg writes and those built in memory, so both kinds are framed alike.
  auto use = [](const std::string& name, const Bytes& file) {
    containerSeeds("realmedia_container", name, file);
    decoderSeed<CRealMediaContainer>(file, "realaudio_decoder", name,
                                     akfuzz::realAudioDecoderSubtypes());
  };
  eachFile(files, [&](const FileSeed& seed, const Bytes& file) { use(seed.name, file); });
  for (const auto& built : builtRealMediaFiles()) use(built.first, built.second);
}

void dtsSeeds() {
  using dtstest::Change;
  // These fixtures come from dtstest::fixtureFile(), which also applies the change named in the
  // row, so eachFile() is not used and its failure handling is repeated below. ffmpeg marks its
  // DTS encoder as experimental and refuses it without -strict -2. The lengths are short but cover
  // several frames: 0.1 s at 48 kHz is 4800 samples, just over three AC-3 frames of 1536.
  const struct {
    const char* name;
    dtstest::Fixture fixture;
  } files[] = {
      {"ac3-stereo-48k", {2, 48000, "-c:a ac3 -b:a 192k -f ac3", "ac3", Change::kNone, 0.2}},
      {"ac3-mono-44k", {1, 44100, "-c:a ac3 -b:a 96k -f ac3", "ac3", Change::kNone, 0.2}},
      {"ac3-5.1", {6, 48000, "-c:a ac3 -b:a 448k -f ac3", "ac3", Change::kNone, 0.1}},
      {"dts-5.1", {6, 48000, "-c:a dca -strict -2 -b:a 768k -f dts", "dts", Change::kNone, 0.06}},
      {"dts-14-bit-le", {2, 44100, "-c:a dca -strict -2 -f dts", "dts", Change::kLe14, 0.06}},
      {"dts-16-bit-le", {2, 48000, "-c:a dca -strict -2 -b:a 768k -f spdif", "dts", Change::kNone, 0.06}},
      {"spdif-ac3", {2, 48000, "-c:a ac3 -b:a 192k -f spdif", "spdif", Change::kNone, 0.1}},
      {"spdif-dts", {6, 48000, "-c:a dca -strict -2 -b:a 768k -f spdif", "spdif", Change::kNone, 0.06}},
  };
  for (const auto& file : files) {
    const std::string path = dtstest::fixtureFile(file.fixture);
    if (path.empty()) {
      std::fprintf(stderr, "make_seeds: %s failed:\n%s\n", file.name, aktest::lastToolOutput().c_str());
      g_failed = true;
      continue;
    }
    const Bytes bytes = aktest::readFile(path);
    containerSeeds("dts_container", file.name, bytes);
    decoderSeed<CDtsContainer>(bytes, "dts_decoder", file.name, akfuzz::dtsDecoderSubtypes());
  }
}

void flacSeeds() {
  // flac reads headerless PCM from a pipe and writes to standard output, so it does not know the
  // number of samples when it writes the stream header. As the PCM does not describe itself, the
  // channels, bits and rate given here must match the signal of the row that uses this command.
  const char kRaw[] =
      "sox {in} -t raw - | flac -s --force-raw-format --endian=little --sign=signed --channels=2 "
      "--bps=16 --sample-rate=44100 - -c > {out}";
  // With tiny-blocks, 0.05 s at 22050 Hz is some 1100 samples, or about 69 frames of 16; its
  // decoder seed holds the first 24 of them. Such a stream lies outside flac's streamable subset,
  // hence --lax.
  const std::vector<FileSeed> files = {
      {"stereo-16", signal(44100, 2, 16, 0.3), "flac -s -f -o {out} {in}", "flac", nullptr},
      {"mono-8-no-seektable", signal(8000, 1, 8, 0.3),
       "flac -s -f --no-seektable --no-padding -o {out} {in}", "flac", nullptr},
      {"6ch-24-blocks-1152", signal(48000, 6, 24, 0.05), "flac -s -f -b 1152 -o {out} {in}", "flac", nullptr},
      {"tiny-blocks", signal(22050, 1, 16, 0.05), "flac -s -f -b 16 --lax -S 1s -o {out} {in}", "flac", nullptr},
      {"no-total", signal(44100, 2, 16, 0.1), kRaw, "flac", nullptr},
      {"result-prefix", signal(32000, 2, 16, 0.1), "flac -s -f -o {out} {in}", "flac",
       [](Bytes* b) {
         const char prefix[] = "<RESULT>0</RESULT>\r\n";
         // The terminating zero of the literal is left out, so 20 bytes go in front of the
         // stream's own marker.
         b->insert(b->begin(), prefix, prefix + sizeof(prefix) - 1);
       }},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("flac_container", seed.name, file);
    decoderSeed<CFlacContainer>(file, "flac_decoder", seed.name, akfuzz::flacDecoderSubtypes());
  });
}

// WMA 1 and 2 from ffmpeg, with the wave format of their ASF header and the
// packets ffprobe lists; WMA Pro and Lossless types (no encoder here) with
// their published setup layout around the same packets.
void wmaSeeds() {
  const std::vector<FileSeed> files = {
      {"wmav2-stereo-44k", signal(44100, 2, 16, 0.3), std::string(kFfmpeg) + "-c:a wmav2 -b:a 128k -f asf {out}", "wma", nullptr},
      {"wmav1-mono-22k", signal(22050, 1, 16, 0.3), std::string(kFfmpeg) + "-c:a wmav1 -b:a 32k -f asf {out}", "wma", nullptr},
  };
  const std::vector<GUID> subtypes = akfuzz::wmaDecoderSubtypes();
  eachFile(files, [&](const FileSeed& seed, const Bytes& file) {
    Bytes format;
    std::vector<aktest::ProbedPacket> packets;
    // eachFile() passes on only the bytes, while ffprobe needs a file. The same three arguments
    // lead to the same cached fixture.
    const std::string path = aktest::makeFixture(seed.signal, seed.command, seed.extension);
    if (!wmatest::asfWaveFormat(file, &format) || !aktest::probePackets(path, &packets, 0, true)) {
      std::fprintf(stderr, "make_seeds: no WMA stream in %s\n", seed.name.c_str());
      g_failed = true;
      return;
    }
    WAVEFORMATEX wave;
    // Copied out because the byte vector promises no alignment for the struct. The block must hold
    // at least sizeof(WAVEFORMATEX) bytes.
    std::memcpy(&wave, format.data(), sizeof(wave));
    // Tag 0x160 is WMA 1; any other tag is taken as WMA 2, the only other codec in the table.
    const GUID subtype = wave.wFormatTag == 0x160 ? MEDIASUBTYPE_WAVE_MSAUDIO1 : MEDIASUBTYPE_WAVE_WMAUDIO2;
    // Frames the same packets behind any format block, up to 16 of them, each marked as a sync
    // point. The selector is the subtype's place in the decoder's list.
    auto seedOf = [&](uint8_t selector, const Bytes& block) {
      InputBytes input = akfuzz::decoderInput(selector, block);
      for (size_t i = 0; i < packets.size() && i < 16; ++i)
        akfuzz::appendSample(&input, akfuzz::kSampleSyncPoint, packets[i].data.data(), packets[i].data.size());
      return input;
    };
    writeSeed("wma_decoder", seed.name, seedOf(akfuzz::subtypeSelector(subtypes, subtype), format));
    // Only the WMA 2 file is reused for the other types, so it gives three seeds and the WMA 1
    // file one. The selectors 2 and 3 are fixed positions in the list from wmaDecoderSubtypes();
    // if its order changes, they must change too.
    if (wave.wFormatTag == 0x161) {
      writeSeed("wma_decoder", "pro-" + seed.name,
                seedOf(2, wmatest::synthesizedFormat(0x162, wave.nChannels, wave.nSamplesPerSec, 3, 0xE0, 18)));
      writeSeed("wma_decoder", "lossless-" + seed.name,
                seedOf(3, wmatest::synthesizedFormat(0x163, wave.nChannels, wave.nSamplesPerSec, 3, 0xE0, 18, 24)));
    }
  });
}

void oggSeeds() {
  // The -s option fixes the stream's serial number, which oggenc would otherwise pick at random,
  // giving different seeds each time. The chained row joins two complete streams and gives them
  // different serials, 4 and 5, because Ogg tells logical streams apart by that number. Its &&
  // links make the whole command fail if either encoding does.
  const std::vector<FileSeed> files = {
      {"stereo-44k", signal(44100, 2, 16, 0.3), "oggenc -Q -q 2 -s 1 -o {out} {in}", "ogg", nullptr},
      {"mono-22k", signal(22050, 1, 16, 0.3), "oggenc -Q -q 0 -s 2 -o {out} {in}", "ogg", nullptr},
      {"5.1-48k", signal(48000, 6, 16, 0.1), "oggenc -Q -q 1 -s 3 -o {out} {in}", "ogg", nullptr},
      {"chained", signal(32000, 1, 16, 0.1),
       "oggenc -Q -q 0 -s 4 -o {out}.1.ogg {in} && oggenc -Q -q 3 -s 5 -o {out}.2.ogg {in} && "
       "cat {out}.1.ogg {out}.2.ogg > {out} && rm -f {out}.1.ogg {out}.2.ogg",
       "ogg", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("ogg_container", seed.name, file);
  });
}

void asfSeeds() {
  // The first two rows repeat those of wmaSeeds() and so use the same fixtures. Every file is
  // offered to the ADPCM decoder, but one whose subtype is not in its list yields container seeds
  // only.
  const std::vector<FileSeed> files = {
      {"wmav2-stereo-44k", signal(44100, 2, 16, 0.3), std::string(kFfmpeg) + "-c:a wmav2 -b:a 128k -f asf {out}", "wma", nullptr},
      {"wmav1-mono-22k", signal(22050, 1, 16, 0.3), std::string(kFfmpeg) + "-c:a wmav1 -b:a 32k -f asf {out}", "wma", nullptr},
      {"wmav2-small-packets", signal(32000, 2, 16, 0.3),
       std::string(kFfmpeg) + "-c:a wmav2 -b:a 64k -packet_size 1000 -f asf {out}", "wma", nullptr},
      {"ms-adpcm", signal(22050, 1, 16, 0.2), std::string(kFfmpeg) + "-c:a adpcm_ms -f asf {out}", "asf", nullptr},
      {"ima-adpcm", signal(44100, 2, 16, 0.1), std::string(kFfmpeg) + "-c:a adpcm_ima_wav -f asf {out}", "asf", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("asf_container", seed.name, file);
    decoderSeed<CAsfContainer>(file, "adpcm_decoder", "asf-" + seed.name, akfuzz::adpcmDecoderSubtypes());
  });
}

// ADPCM WAVE files: the fmt chunk as stored and the data chunk's blocks.
void adpcmSeeds() {
  const std::vector<FileSeed> files = {
      {"ms-stereo-44k", signal(44100, 2, 16, 0.1), std::string(kFfmpeg) + "-c:a adpcm_ms {out}", "wav", nullptr},
      {"ms-mono-8k", signal(8000, 1, 16, 0.2), std::string(kFfmpeg) + "-c:a adpcm_ms -block_size 256 {out}", "wav", nullptr},
      {"ima-stereo-48k", signal(48000, 2, 16, 0.1), std::string(kFfmpeg) + "-c:a adpcm_ima_wav {out}", "wav", nullptr},
      {"ima-mono-22k", signal(22050, 1, 16, 0.2), std::string(kFfmpeg) + "-c:a adpcm_ima_wav {out}", "wav", nullptr},
  };
  const std::vector<GUID> subtypes = akfuzz::adpcmDecoderSubtypes();
  for (const FileSeed& seed : files) {
    const std::string path = aktest::makeFixture(seed.signal, seed.command, seed.extension);
    aktest::Wav wav;
    // The path is tested first, so readWav() is not called without a file. A block size of zero is
    // refused because the loop below would not advance and would add empty samples.
    if (path.empty() || !aktest::readWav(path, &wav) || wav.format.nBlockAlign == 0) {
      std::fprintf(stderr, "make_seeds: %s failed:\n%s\n", seed.name.c_str(), aktest::lastToolOutput().c_str());
      g_failed = true;
      continue;
    }
    // Fixed positions in the decoder's subtype list: 0 for Microsoft ADPCM, 1 for anything else,
    // which in this table is IMA.
    const uint8_t selector = wav.format.wFormatTag == WAVE_FORMAT_ADPCM ? 0 : 1;
    InputBytes input = akfuzz::decoderInput(selector, wav.formatChunk);
    const size_t block = wav.format.nBlockAlign;
    // One block per sample, at most 16, with the last cut to what is left: 600 bytes in blocks of
    // 256 give samples of 256, 256 and 88.
    for (size_t at = 0, n = 0; at < wav.pcm.size() && n < 16; at += block, ++n)
      akfuzz::appendSample(&input, akfuzz::kSampleSyncPoint, wav.pcm.data() + at,
                           std::min(block, wav.pcm.size() - at));
    writeSeed("adpcm_decoder", seed.name, input);
  }
}

void quickTimeSeeds() {
  // Without -f, the extension decides which muxer ffmpeg uses. It normally writes the moov atom
  // after the media data; +faststart moves it to the front, so the seeds cover both orders.
  const std::vector<FileSeed> files = {
      {"aac-stereo-44k", signal(44100, 2, 16, 0.3), std::string(kFfmpeg) + "-c:a aac -b:a 96k {out}", "m4a", nullptr},
      {"aac-mono-mov", signal(22050, 1, 16, 0.3), std::string(kFfmpeg) + "-c:a aac -b:a 32k {out}", "mov", nullptr},
      {"aac-faststart", signal(32000, 2, 16, 0.2),
       std::string(kFfmpeg) + "-c:a aac -b:a 64k -movflags +faststart {out}", "m4a", nullptr},
      {"ac3-mp4", signal(48000, 2, 16, 0.2), std::string(kFfmpeg) + "-c:a ac3 -b:a 96k {out}", "mp4", nullptr},
      {"ima4-mov", signal(44100, 2, 16, 0.1), std::string(kFfmpeg) + "-c:a adpcm_ima_qt {out}", "mov", nullptr},
      {"ms-adpcm-mov", signal(22050, 1, 16, 0.2), std::string(kFfmpeg) + "-c:a adpcm_ms {out}", "mov", nullptr},
      {"twos-mov", signal(8000, 1, 16, 0.2), std::string(kFfmpeg) + "-c:a pcm_s16be {out}", "mov", nullptr},
  };
  eachFile(files, [](const FileSeed& seed, const Bytes& file) {
    containerSeeds("quicktime_container", seed.name, file);
    // Both decoders are tried for each file, and decoderSeed() drops those that do not take its
    // type. The prefix keeps these names apart from the seeds aacSeeds() and adpcmSeeds() put in
    // the same directories.
    decoderSeed<CQuickTimeContainer>(file, "aac_decoder", "mp4-" + seed.name, akfuzz::aacDecoderSubtypes());
    decoderSeed<CQuickTimeContainer>(file, "adpcm_decoder", "mp4-" + seed.name, akfuzz::adpcmDecoderSubtypes());
  });
}

void encoderSeeds() {
  struct Wave {
    const char* name;
    aktest::Signal signal;
  };
  const Wave waves[] = {
      {"16-stereo", signal(44100, 2, 16, 0.05)},
      {"8-mono", signal(8000, 1, 8, 0.1)},
      {"24-stereo", signal(48000, 2, 24, 0.03)},
      {"16-6ch", signal(48000, 6, 16, 0.02)},
  };
  // Selectors: APE at level 2000 (setting 1, value 2), FLAC at level 5
  // with verification (settings 1 and 4, value 6), MP3 at 128 kbit/s
  // (setting 1, value 80), MP3 with variable bitrate (setting 2, value 5).
  const struct {
    const char* name;
    uint8_t selector;
    uint8_t value;
  } runs[] = {{"ape", 0 | 1 << 3, 2},
              {"flac", 1 | 5 << 3, 6},
              {"mp3-cbr", 2 | 1 << 3, 80},
              {"mp3-vbr", 2 | 2 << 3, 5}};
  for (const Wave& wave : waves) {
    // Built in memory without a tool, once per signal, then framed for all four runs: 16 seeds in
    // total.
    const Bytes wav = aktest::signalWavBytes(wave.signal);
    for (const auto& run : runs)
      writeSeed("encoders", std::string(run.name) + "-" + wave.name,
                akfuzz::encoderInput(run.selector, run.value, 1234, wav));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR\n");
    return 2;
  }
  g_output = argv[1];
  // An existing directory is fine, but its parent must exist, as only the last level is created.
  // This has to come before the calls below, since writeSeed() adds just the harness's level.
  mkdir(g_output.c_str(), 0755);
  aacSeeds();
  aiffSeeds();
  apeSeeds();
  musepackSeeds();
  realMediaSeeds();
  dtsSeeds();
  flacSeeds();
  wmaSeeds();
  oggSeeds();
  quickTimeSeeds();
  asfSeeds();
  adpcmSeeds();
  encoderSeeds();
  // Nonzero if any fixture or write failed, even though the other seeds are in place; 2 is kept
  // for wrong usage.
  return g_failed ? 1 : 0;
}
