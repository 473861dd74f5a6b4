// The AudioSpecificConfig reader: core fields, channel configurations and
// program config elements, and the explicit and backward-compatible SBR and
// parametric stereo signals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/codecs/aac_config.h"

namespace {

// Packs fields MSB first.
class Bits {
 public:
  // Appends the low `count` bits of value, highest first, and starts a zero byte at each byte
  // boundary, so a field may straddle bytes and unused trailing bits stay zero. The fields 2 in 5
  // bits, 4 in 4, 2 in 4 and 0 in 3 give 00010010 00010000, which is 0x12 0x10.
  Bits& put(int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() |= static_cast<BYTE>(0x80 >> (m_bits % 8));
      ++m_bits;
    }
    return *this;
  }
  std::vector<BYTE> bytes() const { return m_bytes; }

 private:
  std::vector<BYTE> m_bytes;
  // Counts bits, not bytes; the remainder by 8 is the place of the next bit in the last byte.
  int m_bits = 0;
};

struct ConfigCase {
  std::string name;
  std::vector<BYTE> bytes;
  // When false, the parser's refusal is all that is checked, and the numbers after it are fillers.
  bool ok;
  int objectType;
  int sampleRate;
  int channels;
  bool sbr;
  bool ps;
  // Twice sampleRate in the rows with sbr, as in 24000 to 48000, and equal to it in the others.
  int outputRate;
  // Differs from channels in the rows with ps, where one coded channel comes out as two.
  int outputChannels;
};

class AudioSpecificConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AudioSpecificConfigTest, ReadsWhatTheDecoderPutsOut) {
  const ConfigCase& c = GetParam();
  AacConfig config;
  // The empty row passes length 0, possibly with a null pointer, and must be refused without a
  // read.
  ASSERT_EQ(parseAudioSpecificConfig(c.bytes.data(), static_cast<int>(c.bytes.size()), &config), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(config.objectType, c.objectType);
  EXPECT_EQ(config.sampleRate, c.sampleRate);
  EXPECT_EQ(config.channels, c.channels);
  EXPECT_EQ(config.sbr, c.sbr);
  EXPECT_EQ(config.ps, c.ps);
  EXPECT_EQ(config.outputSampleRate(), c.outputRate);
  EXPECT_EQ(config.outputChannels(), c.outputChannels);
}

// Core: object type, frequency index, channel configuration, then the
// general audio config's three flags.
std::vector<BYTE> core(int type, int frequency, int channels) {
  // 5 + 4 + 4 + 3 bits fill exactly two bytes.
  return Bits().put(5, type).put(4, frequency).put(4, channels).put(3, 0).bytes();
}

// Builds the bytes with the framework's own writer, so a row using it checks that the writer and
// the reader agree.
std::vector<BYTE> made(int rate, int profile, int channels) {
  BYTE out[kMaxAudioSpecificConfigLength];
  const int n = makeAudioSpecificConfig(rate, profile, channels, out);
  return std::vector<BYTE>(out, out + n);
}

std::vector<ConfigCase> cases() {
  // A 4.1 program: a front pair, a front centre, a back centre and an LFE.
  Bits pce;
  // Configuration 0 names no layout; the channels come from the program config element that
  // follows.
  pce.put(5, 2).put(4, 3).put(4, 0).put(3, 0);  // LC, 48 kHz, configuration 0, GA flags
  pce.put(4, 0).put(2, 1).put(4, 3);            // tag, object type, frequency index
  // Element counts: 2 front, 0 side, 1 back, 1 LFE, 0 data, 0 coupling. They must match the
  // element lists below, as the reader takes that many entries from each.
  pce.put(4, 2).put(4, 0).put(4, 1).put(2, 1).put(3, 0).put(4, 0);
  pce.put(1, 0).put(1, 0).put(1, 0);            // no mixdowns
  // An entry is a pair flag and a 4-bit tag. A pair counts two channels, so 1 + 2 in front, 1 at
  // the back and the LFE make the 5 expected.
  pce.put(1, 0).put(4, 0).put(1, 1).put(4, 1);  // front: SCE, CPE
  pce.put(1, 0).put(4, 2);                      // back: SCE
  pce.put(4, 0);                                // LFE
  pce.put(2, 0);                                // align to the byte
  pce.put(8, 0);                                // no comment
  // In the hierarchical rows type 5 or 29 comes first and the core type 2 follows the extension's
  // frequency, so 2 is the type expected. Type 31 is an escape: 32 plus the next 6 bits, here 32 +
  // 4 = 36. Frequency index 15 is followed by the rate itself in 24 bits. The configuration is not
  // always the channel count: 7 means 8 channels and 11 means 7.
  return {
      {"lc_stereo", {0x12, 0x10}, true, 2, 44100, 2, false, false, 44100, 2},
      // ffmpeg's: the sync extension says there is no SBR.
      {"lc_with_sbr_absent", {0x12, 0x10, 0x56, 0xE5, 0x00}, true, 2, 44100, 2, false, false, 44100, 2},
      {"lc_mono_8k", core(2, 11, 1), true, 2, 8000, 1, false, false, 8000, 1},
      {"lc_51_96k", core(2, 0, 6), true, 2, 96000, 6, false, false, 96000, 6},
      {"configuration_7", core(2, 3, 7), true, 2, 48000, 8, false, false, 48000, 8},
      {"configuration_11", core(2, 3, 11), true, 2, 48000, 7, false, false, 48000, 7},
      {"explicit_sbr_signal", made(22050, -1, 2), true, 2, 22050, 2, true, false, 44100, 2},
      {"hierarchical_sbr",
       Bits().put(5, 5).put(4, 6).put(4, 2).put(4, 3).put(5, 2).put(3, 0).bytes(), true, 2, 24000,
       2, true, false, 48000, 2},
      {"hierarchical_ps",
       Bits().put(5, 29).put(4, 6).put(4, 1).put(4, 3).put(5, 2).put(3, 0).bytes(), true, 2, 24000,
       1, true, true, 48000, 2},
      {"compatible_ps",
       Bits().put(5, 2).put(4, 6).put(4, 1).put(3, 0).put(11, 0x2B7).put(5, 5).put(1, 1).put(4, 3)
           .put(11, 0x548).put(1, 1).bytes(),
       true, 2, 24000, 1, true, true, 48000, 2},
      {"explicit_frequency", Bits().put(5, 2).put(4, 15).put(24, 37800).put(4, 2).put(3, 0).bytes(),
       true, 2, 37800, 2, false, false, 37800, 2},
      {"escaped_object_type", Bits().put(5, 31).put(6, 4).put(4, 3).put(4, 2).bytes(), true, 36,
       48000, 2, false, false, 48000, 2},
      {"program_config_element", pce.bytes(), true, 2, 48000, 5, false, false, 48000, 5},
      {"reserved_frequency", core(2, 13, 2), false, 0, 0, 0, false, false, 0, 0},
      {"reserved_configuration", core(2, 3, 8), false, 0, 0, 0, false, false, 0, 0},
      {"cut_short", {0x12}, false, 0, 0, 0, false, false, 0, 0},
      {"cut_program_config_element", core(2, 3, 0), false, 0, 0, 0, false, false, 0, 0},
      {"empty", {}, false, 0, 0, 0, false, false, 0, 0},
  };
}

// The row names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Configs, AudioSpecificConfigTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

}  // namespace
