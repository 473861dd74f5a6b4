// Decoding with independent reference tools to PCM, cached like fixtures.
//
//   aktest::Pcm reference;
//   ASSERT_TRUE(aktest::decodeWithFfmpeg(path, &reference)) << aktest::lastToolOutput();
//   ASSERT_TRUE(aktest::decodeWithTool("flac -d -s -f -o {out} {in}", path, &reference));
//   ASSERT_TRUE(aktest::decodeWithTool("mpcdec {in} {out}", path, &reference));
#pragma once

#include <string>

#include "tests/support/pcm.h"

namespace aktest {

// Runs `command` ({in} the input file, {out} a WAVE file the tool writes)
// and reads the WAVE file.
bool decodeWithTool(const std::string& command, const std::string& input, Pcm* pcm);

// The raw PCM a tool writes to {out} (little-endian, 8-bit unsigned), in
// the given layout.
struct RawLayout {
  int bits = 16;
  int channels = 2;
  int sampleRate = 44100;
};
bool decodeRawWithTool(const std::string& command, const std::string& input,
                       const RawLayout& layout, Pcm* pcm);

// ffmpeg's decode as `bits`-bit PCM (8, 16, 24 or 32); `options` go
// between the input and the output (e.g. "-map 0:a:1").
bool decodeWithFfmpeg(const std::string& input, Pcm* pcm, int bits = 16,
                      const std::string& options = "");
// FAAD2's tool: it drops the first frame's output and writes more than two
// channels in speaker-mask order.
bool decodeWithFaad(const std::string& input, Pcm* pcm);

}  // namespace aktest
