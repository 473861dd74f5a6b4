// Test files made by real tools from deterministic signals, each made once
// and cached: a WAVE file with its own tone on every channel, and whatever
// a command (ffmpeg, sox, flac, oggenc, mpcenc, JMAC, ...) makes of it.
//
//   aktest::Signal s;                      // 1 s of 44.1 kHz 16-bit stereo
//   s.channels = 6; s.sampleRate = 48000;
//   const std::string flac = aktest::makeFixture(s, "flac -s -f -o {out} {in}", "flac");
//   ASSERT_FALSE(flac.empty()) << aktest::lastToolOutput();
//   // channel c carries s.tone(c) Hz; aktest::signalPcm(s) is the exact PCM.
//
// The cache is the directory AK_BUILD_DIR/tests/fixtures when the test runs
// under ctest, else a directory of this process removed at its exit; files
// are named after a hash of what made them and appear atomically, so suites
// running in parallel share them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/pcm.h"

namespace aktest {

// A sine tone per channel: channel c at tone(c) Hz, `amplitude` of full
// scale, starting at phase 0.
struct Signal {
  int sampleRate = 44100;
  int channels = 2;
  int bits = 16;  // 8 (unsigned), 16, 24 or 32
  double seconds = 1;
  int64_t frames = 0;  // when not 0, the exact length in frames instead
  double amplitude = 0.4;
  // The extensible header's speaker mask; 0 takes the WAVE mask for the
  // count (1: 0x4, 2: 0x3, 3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x13F,
  // 8: 0x63F).
  DWORD channelMask = 0;
  // The header: extensible for more than two channels or more than 16
  // bits, else plain PCM; `plainHeader` forces a plain one (JMAC refuses
  // the extensible form).
  bool plainHeader = false;
  // Per-channel frequencies; empty takes toneFrequency(channels, c).
  std::vector<double> tones;

  int64_t frameCount() const;
  double tone(int channel) const;
  DWORD mask() const;
  // Every field, for cache keys and messages.
  std::string describe() const;
};

// The default tone of channel c of `channels`: 440 Hz for mono, else 440,
// 660, 880, 50, 1100, 1320, 1540, 1760 Hz (channel 3, the LFE of 5.1 and
// 7.1, a low 50 Hz).
double toneFrequency(int channels, int channel);
// The default tones of every channel, in order.
std::vector<double> toneFrequencies(int channels);

// The signal's exact samples, and its WAVE file.
Pcm signalPcm(const Signal& signal);
std::vector<BYTE> signalWavBytes(const Signal& signal);
// The cached WAVE file of the signal; empty on a write failure.
std::string signalWav(const Signal& signal);

// Makes a file with a tool from the signal's WAVE file, once: `command`
// names the input {in} and the output {out} (both replaced by quoted
// paths; the output ends in ".<extension>"). Answers the cached path, or
// an empty string when the command fails (lastToolOutput() says why).
//   "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}"
//   "sox {in} -t aifc {out}"            "flac -s -f -o {out} {in}"
//   "oggenc -Q -q 3 -s 1111 -o {out} {in}"    "mpcenc --silent --overwrite {in} {out}"
//   jmacCommand() + " c2 {in} {out}"   (with signal.plainHeader set)
std::string makeFixture(const Signal& signal, const std::string& command,
                        const std::string& extension);
// The same from any input file (a fixture, or a file a test wrote); the
// cache key holds a hash of the input's bytes.
std::string makeFixtureFrom(const std::string& input, const std::string& command,
                            const std::string& extension);
// A file made by a command with no input ({out} only), e.g. from an
// ffmpeg lavfi source.
std::string makeFile(const std::string& command, const std::string& extension);
// The output of the last failed fixture, decode or probe command of this
// thread; recordToolFailure sets it.
std::string lastToolOutput();
void recordToolFailure(const std::string& commandAndOutput);

// The JMAC command line ("java -jar <jar>"); haveTools({"java", jmacJar()})
// tells whether it runs here.
std::string jmacJar();
std::string jmacCommand();

// The directory fixtures are cached in.
const std::string& fixtureDirectory();
// 64-bit FNV-1a of the bytes, in hex: cache names and quick identities.
std::string hashHex(const void* data, size_t size);
std::string hashHex(const std::string& text);

}  // namespace aktest

// Skips the test unless every tool runs here (paths are checked as files).
#define AKTEST_REQUIRE_TOOLS(...)                                     \
  do {                                                                \
    if (!::aktest::haveTools({__VA_ARGS__}))                          \
      GTEST_SKIP() << "needs " << ::aktest::joinWords({__VA_ARGS__}); \
  } while (0)
