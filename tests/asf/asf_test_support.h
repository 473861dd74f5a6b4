// What the ASF suites share: the splitter's class, WMA files made by
// ffmpeg, and the join of the splitter's payloads into the media objects
// ffprobe lists.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/media_packet.h"
#include "tests/support/ffprobe.h"
#include "tests/support/graph_playback.h"
#include "tests/support/mutations.h"

namespace asftest {

extern const aktest::FilterMaker kAsfSplitter;

// A file made by ffmpeg from a tone signal.
struct WmaSpec {
  const char* name;
  const char* codec;  // "wmav1", "wmav2", "adpcm_ms", ...
  int sampleRate;
  int channels;
  int bitrateK;        // 0: the encoder's default
  int packetSize;      // 0: the muxer's default
  bool videoFirst;     // a wmv1 video stream as stream 1
  double seconds;
  const char* extension;
  // When not 0, the file is cut to this share of its bytes.
  double cutTo;
};

// Names the case in messages.
inline void PrintTo(const WmaSpec& spec, std::ostream* os) { *os << spec.name; }

// The fixture's path; empty when ffmpeg fails (aktest::lastToolOutput()).
std::string makeWmaFile(const WmaSpec& spec);

// The audio stream's packets as ffprobe lists them, with their bytes.
bool probeAudioObjects(const std::string& path, std::vector<aktest::ProbedPacket>* objects);

// One media object put together from the splitter's payloads.
struct JoinedObject {
  aktest::Bytes bytes;
  REFERENCE_TIME start = 0;  // of its first payload
  size_t payloads = 0;
};

// Joins `payloads` in order into objects of the sizes of `expected`, from
// expected[first] on: every payload must lie inside one object, the bytes
// must equal and no byte may be left over or missing. `joined` gets the
// objects.
::testing::AssertionResult joinsInto(const std::vector<aktest::Bytes>& payloads,
                                     const std::vector<REFERENCE_TIME>& starts,
                                     const std::vector<aktest::ProbedPacket>& expected,
                                     size_t first, std::vector<JoinedObject>* joined);
::testing::AssertionResult joinsInto(const MediaPacketList& packets,
                                     const std::vector<aktest::ProbedPacket>& expected,
                                     size_t first, std::vector<JoinedObject>* joined);

}  // namespace asftest

namespace asftest {
// The record starts of an ASF file for the mutator (the Header Object, the
// objects in it, the Data Object and every data packet) and its fields:
// object sizes, the File Properties' packet size, and the flags, padding
// and times of a packet as ffmpeg lays them out.
aktest::MutationTargets asfMutationTargets(const aktest::Bytes& file);
}  // namespace asftest
