// Damaged input for the WMA decoder: a seeded run of mutated format blocks
// through the type checks (and the accepted ones through a graph), and of
// mutated packets of real WMA streams through push source -> decoder ->
// renderer. Nothing may crash, hang or read out of bounds; every output
// sample holds whole PCM frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/wma/wma_decoder.h"
#include "framework/media_types.h"
#include "platform/baseclasses/fourcc.h"
#include "platform/library_loader.h"
#include "platform/wmadmod/wma_dmo.h"
#include "tests/support/byte_writer.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"
#include "tests/wma/wma_test_support.h"

namespace {

using aktest::Bytes;
using aktest::Rng;

// A fixed seed makes a run repeatable. The packet test starts from kSeed + 1, so the two tests
// draw different sequences.
const uint32_t kSeed = 0x3A11D;
const aktest::FilterMaker kWmaDecoder{"WmaDecoder", CWmaDecoder::CreateInstance};

// The WAVEFORMATEX fields, little-endian, and the WMA Pro decode flags.
aktest::MutationTargets formatTargets() {
  aktest::MutationTargets t;
  t.recordStarts = {0};
  t.headerBytes = sizeof(WAVEFORMATEX);
  // Positions and widths are in bits: channels sits at byte 2, hence 16. The decode flags are at
  // (18 + 14) * 8 = 256, which is byte 14 of the setup bytes behind the 18-byte header.
  t.fields = {
      {"format_tag", 0, 16, true, {0x160, 0x161, 0x162, 0x163, 0xFFFE}},
      {"channels", 16, 16, true, {0, 1, 2, 3, 6, 8, 9, 255}},
      {"sample_rate", 32, 32, true, {0, 1, 8000, 50000, 96000, 384001}},
      {"byte_rate", 64, 32, true, {0, 1, 0x7FFFFFFF}},
      {"block_align", 96, 16, true, {0, 1, 2, 0xFFFF}},
      {"bits", 112, 16, true, {0, 8, 16, 24, 32}},
      {"setup_bytes", 128, 16, true, {0, 4, 6, 10, 18, 0xFFFF}},
      {"pro_decode_flags", (18 + 14) * 8, 16, true, {0, 0x38, 0xE0, 0xFFFF}},
  };
  return t;
}

// The synthesized blocks need no encoded stream, so the list is never empty and the caller can
// always pick from it.
std::vector<Bytes> baseFormats() {
  std::vector<Bytes> formats = {
      wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 2, 44100, 3, 0xE0, 18),
      wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 6, 48000, 0x3F, 0xE0, 18, 24),
      wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO_LOSSLESS, 2, 44100, 3, 0xE0, 18),
  };
  // Formats of real streams join only where the stream exists. The list size feeds the random
  // pick, so the sequence of mutations depends on which streams are there.
  for (const char* name : {"wmav2_stereo_44k", "wmav1_mono_22k"})
    if (const wmatest::WmaStream* s = wmatest::wmaStream(name)) formats.push_back(s->format);
  return formats;
}

// A few packets a connected decoder is fed: real ones when there are.
std::vector<host::PushSample> somePackets(Rng& rng) {
  std::vector<host::PushSample> samples;
  const wmatest::WmaStream* s = wmatest::wmaStream("wmav2_stereo_44k");
  for (int i = 0; i < 6; ++i) {
    host::PushSample p;
    if (s && rng.chance(70)) {
      p = wmatest::pushSamples(*s)[rng.below(s->packets.size())];
    } else {
      p.bytes.resize(rng.below(3000));
      for (BYTE& b : p.bytes) b = static_cast<BYTE>(rng.next());
    }
    // Fresh times replace those of the picked packet, so packets drawn in random order still run
    // forward. They are 10 ms apart in 100 ns units: sample 3 runs from 300000 to 400000.
    p.start = i * 100000;
    p.stop = p.start + 100000;
    samples.push_back(p);
  }
  return samples;
}

TEST(WmaRobustnessTest, MutatedFormatBlocksThroughTheTypeChecksAndAGraph) {
  // Every check unloads the library with the object it replaces: a
  // reference of the test's own keeps it (and libavcodec) loaded.
  HMODULE library = LoadLibraryW(WMA_DMO_LIBRARY_NAME);
  ASSERT_NE(library, nullptr);
  const std::vector<Bytes> bases = baseFormats();
  const aktest::MutationTargets targets = formatTargets();
  aktest::Mutator mutator(kSeed);
  Rng& rng = mutator.rng();
  // One object takes all the checks, so whatever a rejected format leaves behind meets the next
  // one.
  aktest::Created<CWmaDecoder> decoder;
  ASSERT_NE(decoder.get(), nullptr);
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  int accepted = 0, played = 0;
  for (int i = 0; i < 1500; ++i) {
    const Bytes format = mutator.mutate(bases[rng.below(bases.size())], targets);
    CMediaType type = aktest::waveMediaType(format);
    if (rng.chance(20)) {
      // A subtype other than the tag's.
      const GUID subtype = FOURCCMap(static_cast<DWORD>(0x160 + rng.below(4)));
      type.SetSubtype(&subtype);
    }
    const HRESULT hr = decoder->CheckInputType(&type);
    // Refusing a damaged format is fine, but only with one of these two codes. Any other failure
    // code, or S_FALSE, fails the test.
    EXPECT_TRUE(hr == S_OK || hr == VFW_E_TYPE_NOT_ACCEPTED || hr == DMO_E_TYPE_NOT_ACCEPTED)
        << i << ": " << std::hex << hr;
    if (hr != S_OK) continue;
    ++accepted;
    EXPECT_EQ(decoder->CheckTransform(&type, &pcm), S_OK);
    // Graph runs are capped at 40, counted as attempts, so one that does not connect uses up a
    // turn too.
    if (played >= 40 || !rng.chance(25)) continue;
    ++played;
    aktest::PushOptions options;
    options.acceptAnything = true;
    const aktest::PushedDecode d = aktest::decodeSamples(kWmaDecoder, type, somePackets(rng), options);
    // The type check passing does not promise a connection here, so a refused one is no failure.
    if (!d.connected) continue;
    EXPECT_EQ(d.completion, EC_COMPLETE) << i;
    WAVEFORMATEX w = {};
    ASSERT_GE(d.out.format.size(), sizeof(w));
    std::memcpy(&w, d.out.format.data(), sizeof(w));
    for (const host::ReceivedSample& s : d.out.samples) {
      EXPECT_GT(s.length, 0) << i;
      // The block align comes from the output format and would be a divisor of zero without this
      // test.
      if (w.nBlockAlign) {
        EXPECT_EQ(s.length % w.nBlockAlign, 0) << i;
      }
    }
  }
  // Guards against an empty success: if nearly every mutation were refused, the checks above would
  // hardly run.
  EXPECT_GT(accepted, 100) << "the run reaches the decoder object";
  FreeLibrary(library);
}

// Damages a copy, so the source packets stay intact for later draws. The list must not be empty.
// Of the seven equally likely cases, six damage the packet and the last leaves it alone.
Bytes mutatePacket(const std::vector<Bytes>& packets, Rng& rng) {
  Bytes p = packets[rng.below(packets.size())];
  switch (rng.below(7)) {
    case 0:
      // Flips 1 to 24 single bits. The same bit can be drawn twice and so be restored. The empty
      // check keeps the index valid.
      for (int i = 0, n = 1 + static_cast<int>(rng.below(24)); i < n && !p.empty(); ++i)
        p[rng.below(p.size())] ^= static_cast<BYTE>(1u << rng.below(8));
      break;
    case 1:
      p.resize(rng.below(p.size() + 1));
      break;
    case 2:
      p.resize(rng.chance(10) ? 60000 : rng.below(4096));
      for (BYTE& b : p) b = static_cast<BYTE>(rng.next());
      break;
    case 3: {
      const Bytes& other = packets[rng.below(packets.size())];
      // The appended bytes come from the list and not from p, so the insert is sound even when
      // both draws pick the same packet.
      p.insert(p.end(), other.begin(), other.end());
      break;
    }
    case 4:
      // Noise from a random offset to the end. The + 1 lets the offset equal the size, which
      // changes nothing, and keeps the bound above zero for an empty packet.
      for (size_t i = rng.below(p.size() + 1); i < p.size(); ++i) p[i] = static_cast<BYTE>(rng.next());
      break;
    case 5:
      p.assign(p.size(), rng.chance(50) ? 0x00 : 0xFF);
      break;
    default:
      break;  // whole: the decoder finds its way back
  }
  return p;
}

TEST(WmaRobustnessTest, MutatedPacketsThroughTheDecoder) {
  Rng rng(kSeed + 1);
  int streams = 0;
  for (const wmatest::WmaSpec& spec : wmatest::wmaSpecs()) {
    const wmatest::WmaStream* s = wmatest::wmaStream(spec.name);
    if (!s) continue;
    ++streams;
    std::vector<Bytes> packets;
    for (const aktest::ProbedPacket& p : s->packets) packets.push_back(p.data);
    // The stream's own type, and that of another stream its packets do not fit.
    std::vector<CMediaType> types = {aktest::waveMediaType(s->format)};
    // Picks a stream other than the current one: the mono stream for wmav2_stereo_44k, that stream
    // for all the rest. The std::string makes this a comparison of text, not of pointers.
    const wmatest::WmaStream* other =
        wmatest::wmaStream(spec.name == std::string("wmav2_stereo_44k") ? "wmav1_mono_22k"
                                                                        : "wmav2_stereo_44k");
    if (other) types.push_back(aktest::waveMediaType(other->format));
    for (size_t t = 0; t < types.size(); ++t) {
      std::vector<host::PushSample> samples;
      REFERENCE_TIME time = 0;
      for (int i = 0; i < 300; ++i) {
        host::PushSample sample;
        sample.bytes = mutatePacket(packets, rng);
        // The - 1 keeps the odd start negative even at time 0. At time 600000 it gives -600001,
        // and the next sample is back on the regular grid because time itself still advances.
        sample.start = rng.chance(5) ? -time - 1 : time;
        sample.stop = sample.start + 100000;
        sample.syncPoint = rng.chance(80);
        sample.discontinuity = rng.chance(5);
        sample.hasTime = !rng.chance(3);
        time += 100000;
        samples.push_back(std::move(sample));
      }
      const std::string what = std::string(spec.name) + " type " + std::to_string(t);
      aktest::PushOptions options;
      options.timeoutMs = 20000;
      const aktest::PushedDecode d = aktest::decodeSamples(kWmaDecoder, types[t], samples, options);
      // The formats are undamaged here, so unlike in the format test a failed connection is an
      // error.
      ASSERT_TRUE(d.connected) << what;
      EXPECT_EQ(d.completion, EC_COMPLETE) << what;
      // A frame is two bytes per channel, 4 for stereo and 2 for mono, taken from the type the
      // decoder was given and not from the stream the packets came from. Index 1 exists only when
      // other is set.
      const WORD frame = static_cast<WORD>((t == 0 ? s->wave() : other->wave()).nChannels * 2);
      for (const host::ReceivedSample& out : d.out.samples) {
        EXPECT_GT(out.length, 0) << what;
        EXPECT_EQ(out.length % frame, 0) << what;
      }
      // Packets under a foreign type may yield nothing at all, so output is demanded only for the
      // stream's own type.
      if (t == 0) {
        EXPECT_FALSE(d.out.samples.empty()) << what << ": the packets left whole decode";
      }
    }
  }
  if (streams == 0) GTEST_SKIP() << "ffmpeg could not make the WMA files";
}

}  // namespace
