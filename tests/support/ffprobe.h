// What ffprobe reports of a file: its packets with times, positions, flags
// and payload bytes (-show_packets -show_data), its streams, and any other
// section, as the independent answer a splitter's output is held against.
//
//   std::vector<aktest::ProbedPacket> packets;
//   ASSERT_TRUE(aktest::probePackets(path, &packets)) << aktest::lastToolOutput();
//   packets[i].data     // the payload bytes; .pts/.dts/.duration in the stream's time base
//   aktest::toReferenceTime(packets[i].pts, packets[i].timeBase)   // 100 ns units
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace aktest {

// A value ffprobe gives as "N/A".
constexpr int64_t kNoValue = std::numeric_limits<int64_t>::min();

struct TimeBase {
  int64_t num = 0;
  int64_t den = 0;
};

// A stream's time value in 100 ns units, rounded to nearest; kNoValue
// stays kNoValue.
int64_t toReferenceTime(int64_t value, const TimeBase& base);

// One section of ffprobe's default output ([PACKET], [STREAM], [FORMAT],
// ...): its key=value lines, and the bytes of its hex-dumped values (data,
// extradata). Nested sections ([SIDE_DATA]) are left out.
struct ProbeSection {
  std::string kind;  // "PACKET", "STREAM", ...
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<BYTE>> data;
  // The value as a number; kNoValue when missing or not a number.
  int64_t number(const std::string& key) const;
  std::string text(const std::string& key) const;
};

struct ProbedPacket {
  int streamIndex = 0;
  std::string codecType;  // "audio", "video", ...
  int64_t pts = kNoValue;
  int64_t dts = kNoValue;
  int64_t duration = kNoValue;
  int64_t pos = kNoValue;  // byte position in the file
  int64_t size = 0;
  std::string flags;  // "K_", "__", "KD" ...
  bool keyframe = false;
  std::vector<BYTE> data;  // with -show_data
  TimeBase timeBase;       // of its stream
};

struct ProbedStream {
  int index = 0;
  std::string codecType;
  std::string codecName;
  int sampleRate = 0;
  int channels = 0;
  std::string channelLayout;
  int bitsPerSample = 0;
  TimeBase timeBase;
  int64_t durationTs = kNoValue;
  int64_t startPts = kNoValue;
  std::vector<BYTE> extradata;
  ProbeSection all;  // every field
};

// Runs `ffprobe -v error <arguments> <file>` and parses its sections.
bool probeSections(const std::string& path, const std::string& arguments,
                   std::vector<ProbeSection>* sections);
// Every packet (or those of `stream`, -1 for all) with its bytes when
// `withData`; `options` go before the file (e.g. "-ignore_editlist 1").
bool probePackets(const std::string& path, std::vector<ProbedPacket>* packets, int stream = -1,
                  bool withData = true, const std::string& options = "");
bool probeStreams(const std::string& path, std::vector<ProbedStream>* streams,
                  const std::string& options = "");

// The sections of ffprobe's default writer in `output`.
std::vector<ProbeSection> parseProbeOutput(const std::string& output);

}  // namespace aktest
