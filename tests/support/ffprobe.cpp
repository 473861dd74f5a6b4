// ffprobe's default output parsed into sections, packets and streams.
#include "tests/support/ffprobe.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

namespace aktest {

namespace {

// Runs ffprobe as a shell command and turns its text output first into sections, then into typed
// streams and packets. probeStreams and probePackets both go through probeSections, which builds
// the command, runs it and hands the text to parseProbeOutput. Numbers that are missing or
// malformed travel on as kNoValue, and times stay in their stream's time base until a caller
// applies toReferenceTime.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// "00000010: 2e33 372e 3130 ...  .37.10..." : the offset, then up to 16
// bytes in the 39 columns after it; the text column is not read.
bool parseDumpLine(const std::string& line, std::vector<BYTE>* out) {
  // The colon and space after eight hex digits tell a dump line from a key=value line, so
  // parseProbeOutput can use a false result as the end of a dump.
  if (line.size() < 10 || line[8] != ':' || line[9] != ' ') return false;
  for (int i = 0; i < 8; ++i)
    if (!isHex(line[static_cast<size_t>(i)])) return false;
  // Eight groups of four digits with seven spaces between them make the 39 columns; a shorter line
  // simply yields fewer.
  const std::string hex = line.substr(10, 39);
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= hex.size() || !isHex(hex[i]) || !isHex(hex[i + 1])) return false;
    out->push_back(static_cast<BYTE>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    i += 2;
  }
  return true;
}

// "1/44100" gives 1 and 44100. Text without a slash leaves 0/0, for which toReferenceTime returns
// kNoValue.
TimeBase parseTimeBase(const std::string& text) {
  TimeBase base;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return base;
  base.num = std::atoll(text.substr(0, slash).c_str());
  base.den = std::atoll(text.substr(slash + 1).c_str());
  return base;
}

std::string probeCommand(const std::string& path, const std::string& arguments) {
  return "ffprobe -v error " + arguments + " '" + path + "'";
}

}  // namespace

int64_t toReferenceTime(int64_t value, const TimeBase& base) {
  if (value == kNoValue || base.den <= 0) return kNoValue;
  // Split so that no product leaves 64 bits for the time bases files use.
  const int64_t whole = value / base.den;
  // For 44101 at 1/44100, whole is 1 and rest is 1; scaled is 10000000, and (10000000 + 22050) /
  // 44100 gives 227, so the result is 10000227.
  const int64_t rest = value % base.den;
  const int64_t scaled = rest * base.num * 10000000;
  // Integer division truncates toward zero, so the half must carry the sign of the value: -1 at
  // 1/44100 becomes -227, where a positive half would give -226.
  const int64_t half = (scaled >= 0 ? base.den : -base.den) / 2;
  return whole * base.num * 10000000 + (scaled + half) / base.den;
}

int64_t ProbeSection::number(const std::string& key) const {
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty() || it->second == "N/A") return kNoValue;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  // Text left after the digits makes the whole value no number: "0.5" gives kNoValue, not 0.
  if (errno != 0 || *end != '\0') return kNoValue;
  return v;
}

std::string ProbeSection::text(const std::string& key) const {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

std::vector<ProbeSection> parseProbeOutput(const std::string& output) {
  std::vector<ProbeSection> sections;
  std::istringstream lines(output);
  std::string line;
  int depth = 0;
  std::string dumpKey;  // the key whose hex dump the next lines hold
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      dumpKey.clear();
      if (line[1] == '/') {
        // A nested section raises depth to 2, and its closing tag brings it back to 1, where the
        // outer section's remaining keys are read again.
        --depth;
      } else {
        // Only a tag at depth 0 starts an entry, so a nested section adds none and its keys cannot
        // overwrite those of the section around it.
        if (depth == 0) {
          sections.emplace_back();
          sections.back().kind = line.substr(1, line.size() - 2);
        }
        ++depth;
      }
      continue;
    }
    if (depth != 1 || sections.empty()) continue;
    ProbeSection& section = sections.back();
    if (!dumpKey.empty()) {
      // The first line that is not a dump line ends the dump and falls through, since it may be
      // the next key=value pair.
      if (parseDumpLine(line, &section.data[dumpKey])) continue;
      dumpKey.clear();
    }
    // The first '=' splits the line, so a value may itself contain that character.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    section.values[key] = value;
    // A hex dump starts on the line after its key, which leaves the key's own value empty. An
    // ordinary empty value takes this path too and ends at the next line.
    if (value.empty()) {
      dumpKey = key;
      // The lookup creates the entry, so the key is present in data even when no dump lines
      // follow.
      section.data[key];
    }
  }
  return sections;
}

bool probeSections(const std::string& path, const std::string& arguments,
                   std::vector<ProbeSection>* sections) {
  std::string output;
  const std::string command = probeCommand(path, arguments);
  // On failure the caller's sections stay untouched and the command is left for lastToolOutput.
  if (!run(command, &output)) {
    recordToolFailure(command + " failed");
    return false;
  }
  *sections = parseProbeOutput(output);
  return true;
}

namespace {

ProbedStream streamOf(const ProbeSection& s) {
  ProbedStream stream;
  stream.index = static_cast<int>(s.number("index"));
  stream.codecType = s.text("codec_type");
  stream.codecName = s.text("codec_name");
  const int64_t rate = s.number("sample_rate");
  // kNoValue does not fit an int, so it is replaced by 0 before the narrowing; the 64-bit times
  // below keep it.
  stream.sampleRate = rate == kNoValue ? 0 : static_cast<int>(rate);
  const int64_t channels = s.number("channels");
  stream.channels = channels == kNoValue ? 0 : static_cast<int>(channels);
  stream.channelLayout = s.text("channel_layout");
  const int64_t bits = s.number("bits_per_sample");
  stream.bitsPerSample = bits == kNoValue ? 0 : static_cast<int>(bits);
  stream.timeBase = parseTimeBase(s.text("time_base"));
  stream.durationTs = s.number("duration_ts");
  stream.startPts = s.number("start_pts");
  const auto extradata = s.data.find("extradata");
  if (extradata != s.data.end()) stream.extradata = extradata->second;
  stream.all = s;
  return stream;
}

}  // namespace

bool probeStreams(const std::string& path, std::vector<ProbedStream>* streams,
                  const std::string& options) {
  std::vector<ProbeSection> sections;
  if (!probeSections(path, options + " -show_streams -show_data", &sections)) return false;
  streams->clear();
  for (const ProbeSection& s : sections)
    if (s.kind == "STREAM") streams->push_back(streamOf(s));
  // A run that succeeds but reports no stream also counts as failure, with the list already
  // cleared.
  return !streams->empty();
}

bool probePackets(const std::string& path, std::vector<ProbedPacket>* packets, int stream,
                  bool withData, const std::string& options) {
  // The streams are requested along with the packets because the time bases are taken from their
  // sections.
  std::string arguments = options + " -show_streams -show_packets";
  if (withData) arguments += " -show_data";
  if (stream >= 0) arguments += " -select_streams " + std::to_string(stream);
  std::vector<ProbeSection> sections;
  if (!probeSections(path, arguments, &sections)) return false;
  // The time bases are collected in a pass of their own, so it does not matter whether the stream
  // sections come before or after the packets.
  std::map<int, TimeBase> bases;
  for (const ProbeSection& s : sections)
    if (s.kind == "STREAM")
      bases[static_cast<int>(s.number("index"))] = parseTimeBase(s.text("time_base"));
  packets->clear();
  for (const ProbeSection& s : sections) {
    if (s.kind != "PACKET") continue;
    ProbedPacket p;
    p.streamIndex = static_cast<int>(s.number("stream_index"));
    p.codecType = s.text("codec_type");
    p.pts = s.number("pts");
    p.dts = s.number("dts");
    p.duration = s.number("duration");
    p.pos = s.number("pos");
    p.size = s.number("size");
    p.flags = s.text("flags");
    p.keyframe = !p.flags.empty() && p.flags[0] == 'K';
    const auto data = s.data.find("data");
    if (data != s.data.end()) p.data = data->second;
    // A packet whose stream has no section gets 0/0 here, and its times then convert to kNoValue.
    p.timeBase = bases[p.streamIndex];
    packets->push_back(std::move(p));
  }
  return !packets->empty();
}

}  // namespace aktest
