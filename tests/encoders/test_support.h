// Helpers of the encoder suites: decoding MP3 with ffmpeg and signal
// comparison (POSIX only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/encoders/mp3_parse.h"
#include "tests/support/test_support.h"

namespace enctest {

// The ffmpeg decode of an MP3 file as interleaved 16-bit samples.
bool decodeMp3(const std::string& path, std::vector<int16_t>* samples);

// Signal-to-noise ratio in dB of `test` against `reference`, with `test`
// read `lag` samples (per channel) later; only the overlap counts.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
             int channels, int lag = 0);

}  // namespace enctest
