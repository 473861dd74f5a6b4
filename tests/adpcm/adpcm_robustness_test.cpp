// Seeded damage through the ADPCM decoder: real blocks with flipped bytes,
// cut and glued at random, under random block sizes, channel counts and
// tags. Nothing may crash or read out of bounds; what comes out is whole
// 16-bit frames of the connected format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/mmreg.h"
#include "tests/adpcm/adpcm_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"

namespace {

using adpcmtest::Bytes;

// Runs 300 random rounds against the ADPCM decoder: each draws a format, takes real or zero-filled
// data, overwrites some bytes, cuts the stream into timed samples and decodes them. The draws
// share one generator in a fixed order, so adding or moving one changes the inputs that follow.
// Rounds whose format does not connect are passed over, and the rest are counted.
const uint32_t kSeed = 0x5EEDADC0;

TEST(AdpcmRobustnessTest, DamagedBlocksUnderRandomFormats) {
  std::vector<adpcmtest::AdpcmFile> files(2);
  const bool real =
      aktest::haveTools({"ffmpeg"}) &&
      adpcmtest::makeAdpcmFile(22050, 2, 0.3, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}",
                               &files[0]) &&
      adpcmtest::makeAdpcmFile(22050, 1, 0.3,
                               "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}", &files[1]);
  aktest::Rng rng(kSeed);
  int connected = 0;
  for (int i = 0; i < 300; ++i) {
    const WORD tag = rng.chance(50) ? WAVE_FORMAT_ADPCM : WAVE_FORMAT_IMA_ADPCM;
    const WORD channels = static_cast<WORD>(1 + rng.below(2));
    // Block sizes under 16 reach down to and below the block header, 7 bytes a channel in
    // Microsoft ADPCM and 4 in IMA.
    const WORD align = static_cast<WORD>(rng.chance(10) ? rng.below(16) : rng.below(3000));
    const DWORD rate = static_cast<DWORD>(rng.chance(5) ? rng.below(3) : 1 + rng.below(96000));
    const Bytes format = adpcmtest::adpcmFormat(tag, channels, rate, align);
    Bytes data;
    if (real && rng.chance(70)) {
      data = files[rng.below(2)].data;
      // The + 1 lets the cut keep the whole stream as well as nothing.
      data.resize(rng.below(data.size() + 1));
    } else {
      data.resize(rng.below(20000));
    }
    for (size_t k = 0, flips = rng.below(50); k < flips && !data.empty(); ++k)
      data[rng.below(data.size())] = static_cast<BYTE>(rng.next());
    std::vector<host::PushSample> samples;
    for (size_t at = 0; at < data.size();) {
      // At least 1 byte, so the loop moves on.
      const size_t n = std::min(data.size() - at, 1 + rng.below(5000));
      host::PushSample s;
      s.bytes.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      // From -1 s to just under 9 s, in no order between samples.
      s.start = s.stop = static_cast<REFERENCE_TIME>(rng.below(100000000)) - 10000000;
      s.hasTime = !rng.chance(10);
      samples.push_back(s);
      at += n;
    }
    const aktest::PushedDecode d =
        aktest::decodeSamples(adpcmtest::kAdpcmDecoder, aktest::waveMediaType(format), samples);
    if (!d.connected) continue;
    ++connected;
    EXPECT_TRUE(d.ok()) << "input " << i;
    EXPECT_EQ(d.out.bytes.size() % (2u * channels), 0u) << "input " << i;
  }
  // Without this floor a decoder that refused every format would pass.
  EXPECT_GT(connected, 100);
}

}  // namespace
