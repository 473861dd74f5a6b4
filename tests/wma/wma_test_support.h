// WMA streams for the decoder object's and the decoder filter's suites:
// .wma files made by ffmpeg from tone signals, with the WAVEFORMATEX (and
// setup bytes) of their ASF header, the packets ffprobe lists with their
// bytes and times, and ffmpeg's own decode.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/testhost/push_source.h"
#include "platform/baseclasses/mtype.h"
#include "platform/dshow/mmreg.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/pcm.h"

namespace wmatest {

struct WmaSpec {
  const char* name;
  aktest::Signal signal;
  const char* encoder;  // ffmpeg's options for the audio, e.g. "-c:a wmav2 -b:a 128k"
};

// For gtest's messages.
inline void PrintTo(const WmaSpec& spec, std::ostream* os) { *os << spec.name; }

// wmav2 and wmav1, mono and stereo, 8 kHz to 48 kHz.
const std::vector<WmaSpec>& wmaSpecs();

struct WmaStream {
  std::string path;
  std::vector<BYTE> format;  // the WAVEFORMATEX with its setup bytes
  std::vector<aktest::ProbedPacket> packets;
  WAVEFORMATEX wave() const;
  size_t block() const { return wave().nBlockAlign; }
  // Every packet's bytes, back to back.
  std::vector<BYTE> packetBytes() const;
};

// The stream described under the name `name`, made once per process and cached on
// disk; NULL when the tools cannot make it (lastToolOutput() says why).
const WmaStream* wmaStream(const std::string& name);

// ffmpeg's decode of the stream at 8 or 16 bits.
bool referencePcm(const WmaStream& stream, int bits, aktest::Pcm* pcm);

// The type-specific data of the file's first audio Stream Properties
// Object: its WAVEFORMATEX and setup bytes.
bool asfWaveFormat(const std::vector<BYTE>& file, std::vector<BYTE>* format);

// A WMA format block built from the published layout of the WMA Pro and
// Lossless setup bytes (bits, channel mask, then the decode flags at offset
// 14); those codecs have no encoder here.
std::vector<BYTE> synthesizedFormat(WORD tag, WORD channels, DWORD rate, DWORD mask,
                                    WORD decodeFlags, WORD setupBytes, WORD bits = 16);

// The stream's packets as push-source samples with their times.
std::vector<host::PushSample> pushSamples(const WmaStream& stream);

}  // namespace wmatest

// Skips the test unless the named stream can be made.
#define WMATEST_REQUIRE_STREAM(var, name)                                              \
  const ::wmatest::WmaStream* var##Pointer = ::wmatest::wmaStream(name);               \
  if (!var##Pointer) GTEST_SKIP() << "cannot make " << (name) << ": "                  \
                                  << ::aktest::lastToolOutput();                       \
  const ::wmatest::WmaStream& var = *var##Pointer
