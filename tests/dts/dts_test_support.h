// What the DTS/AC-3 suites share: the filters as the class table makes
// them, files ffmpeg makes from the harness's tone signals (changed into
// the word forms, cuts and garbage no tool writes), and the frame an
// IEC 61937 burst carries.
#pragma once

#include <string>

#include "tests/support/byte_writer.h"
#include "tests/support/ffprobe.h"
#include "tests/support/graph_playback.h"

namespace dtstest {

extern const aktest::FilterMaker kDtsSplitter;
extern const aktest::FilterMaker kDtsDecoder;

enum class Change { kNone, kBe14, kLe14, kCut, kGarbage };

struct Fixture {
  int channels;
  int rate;
  // ffmpeg's codec options and muxer.
  const char* encode;
  const char* extension;
  Change change;
  double seconds;
};

// The fixture's file, made once and cached: ffmpeg's output of the
// harness's signal (a tone per channel), changed as `change` says: DTS
// frames repacked into 14-bit words, the stream cut 301 bytes past two
// thirds (inside a frame), or 3,000 random bytes put in front. Empty when a tool
// fails.
std::string fixtureFile(const Fixture& fixture);

// The frame an IEC 61937 burst carries: the bytes Pd counts behind the
// preambles, put back into big-endian byte order.
aktest::Bytes burstFrame(const aktest::Bytes& burst);

// Which of ffprobe's packets a delivered frame is: the one with its bytes
// (for IEC 61937 the burst's frame) nearest the time `t`, at `duration`
// per frame; tone signals repeat, and so do their frames. probed.size()
// when none has its bytes.
size_t findFrame(const std::vector<aktest::ProbedPacket>& probed, const aktest::Bytes& delivered,
                 bool spdif, REFERENCE_TIME t, REFERENCE_TIME duration);

}  // namespace dtstest
