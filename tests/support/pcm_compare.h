// Comparing decoded PCM with a reference: exact, or within a measured
// tolerance, at a lag found by search, over all frames or a window, with a
// failure message that says where and by how much.
//
//   EXPECT_TRUE(aktest::pcmMatches(played, reference));      // exact, same length
//   aktest::PcmMatch m;
//   m.tolerance = 1;     // measured: ffmpeg and libFLAC round floats apart
//   m.lagMin = -2048; m.lagMax = 2048;    // where the decode starts
//   m.frames = 4096;     // compare a window, not the whole
//   EXPECT_TRUE(aktest::pcmMatches(played, reference, m));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/pcm.h"

namespace aktest {

struct PcmMatch {
  // The largest difference of a sample allowed.
  int64_t tolerance = 0;
  // Frame `lag` of the reference lines up with frame 0 of the actual PCM;
  // the lags lagMin, lagMin + lagStep, ... up to lagMax are tried and the
  // best is kept (the smallest worst difference, then the lag nearest 0).
  int64_t lagMin = 0;
  int64_t lagMax = 0;
  int64_t lagStep = 1;
  // How many frames to compare from the actual PCM's frame 0 (0: all of
  // them). A window that runs past either PCM never matches.
  int64_t frames = 0;
  // With frames 0: the frame counts must agree (after the lag).
  bool sameLength = true;
  // The lag search compares this many frames at each lag (0: the whole
  // compared range); the best lag is then checked over the whole range.
  int64_t searchFrames = 0;
  // Channel count and rate must agree.
  bool sameFormat = true;
};

// Audio decoded after a seek that restarts the decoder at a whole frame of
// `frameLength` samples within one frame of `frame`: ten frames of it match
// the continuous decode from that frame within `tolerance`.
inline PcmMatch afterSeekToFrame(int64_t frame, int64_t frameLength, int64_t tolerance) {
  PcmMatch match;
  match.tolerance = tolerance;
  match.lagMin = (frame > 0 ? frame - 1 : 0) * frameLength;
  match.lagMax = (frame + 1) * frameLength;
  match.lagStep = frameLength;
  match.frames = 10 * frameLength;
  return match;
}

// How two PCMs differ at one lag.
struct PcmDifference {
  int64_t lag = 0;
  int64_t framesCompared = 0;
  int64_t worst = 0;        // the largest difference
  int64_t worstFrame = -1;  // in the actual PCM's frames
  int worstChannel = 0;
  int64_t firstFrame = -1;  // the first frame beyond the tolerance
  int firstChannel = 0;
  int32_t firstActual = 0, firstExpected = 0;
  int64_t beyond = 0;    // samples beyond the tolerance
  bool inRange = false;  // the compared window lies inside both
};

// The differences of `actual` against `expected` read from frame `lag`,
// over `frames` frames (0: as far as both go).
PcmDifference measurePcmDifference(const Pcm& actual, const Pcm& expected, int64_t lag,
                                   int64_t frames, int64_t tolerance = 0);

// Success when the PCMs match as `match` asks; the failure says the
// formats, the frame counts, the lag, the first sample beyond the
// tolerance (frame, channel, both values) and the worst one.
::testing::AssertionResult pcmMatches(const Pcm& actual, const Pcm& expected,
                                      const PcmMatch& match = PcmMatch());

// Signal-to-noise ratio in dB of `test` against `reference` at `lag`
// (frame `lag` of `test` against frame 0 of the reference), over the
// overlap; 200 when they are equal.
double snrDb(const Pcm& reference, const Pcm& test, int64_t lag = 0);

}  // namespace aktest
