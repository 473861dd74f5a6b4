// PCM comparison with tolerance, lag search and frame counts.
#include "tests/support/pcm_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace aktest {

namespace {

std::string describe(const Pcm& pcm) {
  std::ostringstream s;
  s << pcm.frames() << " frames of " << pcm.channels << " channel(s) at " << pcm.sampleRate
    << " Hz";
  return s.str();
}

// Frames compared from actual frame 0 against expected frame `lag`.
int64_t overlap(const Pcm& actual, const Pcm& expected, int64_t lag) {
  // A negative lag skips frames of the actual PCM, a positive one frames of the expected. With 100
  // actual and 90 expected frames, lag 20 leaves 70 to compare and lag -10 leaves 90.
  const int64_t fromActual = lag < 0 ? -lag : 0;
  const int64_t fromExpected = lag < 0 ? 0 : lag;
  return std::max<int64_t>(
      0, std::min(actual.frames() - fromActual, expected.frames() - fromExpected));
}

}  // namespace

// Frame f of `actual` is paired with frame f + lag of `expected`. Differing channel counts, or a
// window that does not fit, return early with inRange false and the lag filled in, which
// pcmMatches relies on for its search and message.
PcmDifference measurePcmDifference(const Pcm& actual, const Pcm& expected, int64_t lag,
                                   int64_t frames, int64_t tolerance) {
  PcmDifference d;
  d.lag = lag;
  const int channels = actual.channels;
  if (channels <= 0 || channels != expected.channels) return d;
  // A negative lag leaves the actual PCM's first frames without a partner:
  // they are not compared.
  const int64_t start = lag < 0 ? -lag : 0;
  const int64_t available = overlap(actual, expected, lag);
  // `frames` counts from actual frame 0, so the frames a negative lag skips come off it: 4096 at
  // lag -100 compares 3996, from frame 100 to 4095. It turns negative when the skip is longer than
  // the window, and the range test then rejects it.
  const int64_t count = frames > 0 ? frames - start : available;
  d.inRange = count >= 0 && count <= available;
  if (!d.inRange) return d;
  d.framesCompared = count;
  for (int64_t f = start; f < start + count; ++f) {
    for (int c = 0; c < channels; ++c) {
      const int32_t a = actual.at(f, c);
      const int32_t e = expected.at(f + lag, c);
      // Widening before the subtraction matters for 32-bit audio, where two samples can lie almost
      // 2^32 apart.
      const int64_t diff = std::llabs(static_cast<int64_t>(a) - e);
      // The strict comparison keeps the earliest of equally bad samples, and worstFrame stays -1
      // when everything is identical.
      if (diff > d.worst) {
        d.worst = diff;
        d.worstFrame = f;
        d.worstChannel = c;
      }
      if (diff > tolerance) {
        // firstFrame is -1 until a sample exceeds the tolerance, so only the earliest one is
        // recorded, while `beyond` goes on counting single samples, not frames.
        if (d.firstFrame < 0) {
          d.firstFrame = f;
          d.firstChannel = c;
          d.firstActual = a;
          d.firstExpected = e;
        }
        ++d.beyond;
      }
    }
  }
  return d;
}

::testing::AssertionResult pcmMatches(const Pcm& actual, const Pcm& expected,
                                      const PcmMatch& match) {
  if (match.sameFormat &&
      (actual.channels != expected.channels || actual.sampleRate != expected.sampleRate))
    return ::testing::AssertionFailure()
           << "formats differ: actual " << describe(actual) << ", expected " << describe(expected);
  // This holds even with sameFormat off, because samples can only be paired between equal,
  // positive channel counts.
  if (actual.channels != expected.channels || actual.channels <= 0)
    return ::testing::AssertionFailure() << "channel counts differ or are 0: actual "
                                         << describe(actual) << ", expected " << describe(expected);
  // A step of 0 or less would keep the loop below from ever reaching lagMax.
  const int64_t step = match.lagStep > 0 ? match.lagStep : 1;
  // The best lag over the search window, then the whole range at it.
  bool found = false;
  PcmDifference best;
  for (int64_t lag = match.lagMin; lag <= match.lagMax; lag += step) {
    int64_t frames = match.frames;
    if (match.searchFrames > 0) {
      const int64_t start = lag < 0 ? -lag : 0;
      // measurePcmDifference takes the skipped frames off again, so they are added here: at lag
      // -100, searchFrames 512 passes 612 and compares 512. The amount is capped by what is left
      // of the window, or by the overlap when no window is set.
      frames =
          start + std::min(match.searchFrames, match.frames > 0 ? match.frames - start
                                                                : overlap(actual, expected, lag));
    }
    const PcmDifference d = measurePcmDifference(actual, expected, lag, frames, match.tolerance);
    if (!d.inRange) continue;
    // The search ranks lags by their worst difference and not by how many samples fail. At equal
    // distance from 0 the lag tried first stays, which is the negative one.
    if (!found || d.worst < best.worst ||
        (d.worst == best.worst && std::llabs(d.lag) < std::llabs(best.lag))) {
      best = d;
      found = true;
    }
  }
  // Nothing is found when the window fits at none of the lags tried, or when lagMin is above
  // lagMax.
  if (!found)
    return ::testing::AssertionFailure()
           << "no lag in [" << match.lagMin << ", " << match.lagMax << "] leaves "
           << (match.frames > 0 ? std::to_string(match.frames) : std::string("any"))
           << " frames to compare: actual " << describe(actual) << ", expected "
           << describe(expected);
  // The figures so far cover just the searched stretch, so the chosen lag is measured again over
  // the full range. That can fail although the search succeeded, for instance when the full window
  // runs past the end.
  if (match.searchFrames > 0)
    best = measurePcmDifference(actual, expected, best.lag, match.frames, match.tolerance);
  // Each check adds its own text, so one failure can report several problems, and empty text at
  // the end means a match.
  std::ostringstream failure;
  if (!best.inRange) failure << "the window at lag " << best.lag << " runs past the PCM; ";
  if (match.frames == 0 && match.sameLength) {
    // The frames skipped by the lag come off the side they belong to: 1000 actual against 1100
    // expected frames at lag 100 leaves 1000 on both sides, which counts as the same length.
    const int64_t actualFrames = actual.frames() - (best.lag < 0 ? -best.lag : 0);
    const int64_t expectedFrames = expected.frames() - (best.lag > 0 ? best.lag : 0);
    if (actualFrames != expectedFrames)
      failure << "frame counts differ: actual " << actual.frames() << ", expected "
              << expected.frames() << " (at lag " << best.lag << ": " << actualFrames << " against "
              << expectedFrames << "); ";
  }
  if (best.beyond > 0)
    failure << best.beyond << " of " << best.framesCompared * actual.channels
            << " samples differ by more than " << match.tolerance << "; the first at frame "
            << best.firstFrame << " channel " << best.firstChannel << ": " << best.firstActual
            << " against " << best.firstExpected << "; the worst by " << best.worst << " at frame "
            << best.worstFrame << " channel " << best.worstChannel << "; ";
  const std::string text = failure.str();
  if (!text.empty())
    return ::testing::AssertionFailure() << text << "lag " << best.lag << ", actual "
                                         << describe(actual) << ", expected " << describe(expected);
  return ::testing::AssertionSuccess() << best.framesCompared << " frames match at lag " << best.lag
                                       << ", worst difference " << best.worst;
}

double snrDb(const Pcm& reference, const Pcm& test, int64_t lag) {
  double signal = 0, noise = 0;
  const int channels = std::min(reference.channels, test.channels);
  const int64_t frames = std::min(reference.frames(), test.frames());
  for (int64_t f = 0; f < frames; ++f) {
    // The lag moves `test` here, whereas pcmMatches moves the expected PCM. A lag found there with
    // `test` as the actual PCM has to be negated before it is passed in.
    const int64_t t = f + lag;
    // Both indices stay below the shorter frame count, so at() reads inside both PCMs.
    if (t < 0 || t >= frames) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = reference.at(f, c);
      const double d = r - test.at(t, c);
      signal += r * r;
      noise += d * d;
    }
  }
  // Returning early avoids a division by zero. Otherwise a signal power 1000 times the noise gives
  // 30 dB.
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

}  // namespace aktest
