// Helpers of the MP4/QuickTime suites.
#include "tests/quicktime/quicktime_test_support.h"

#include <cstring>
#include <map>

#include "framework/class_list.h"
#include "splitters/quicktime/quicktime_splitter.h"

namespace qttest {

// Supplies both sides of a comparison: files ffmpeg builds from generated tones, and the packets
// and times expected back from them. A suite describes a signal with tones(), passes it to
// ffmpegFixture() and probes the resulting path with probeAudio(). packetsOf() then picks one
// stream out of the container's packets to set against a probed list.
const aktest::FilterMaker kQuickTimeSplitter{classInfo(kQuickTimeSplitterRow).text,
                                             CQuickTimeSplitter::CreateInstance};

aktest::Signal tones(int channels, int sampleRate, double seconds) {
  aktest::Signal s;
  s.channels = channels;
  s.sampleRate = sampleRate;
  s.seconds = seconds;
  return s;
}

std::string ffmpegFixture(const aktest::Signal& signal, const std::string& arguments,
                          const std::string& extension) {
  return aktest::makeFixture(
      signal, "ffmpeg -nostdin -v error -y -i {in} " + arguments + " -fflags +bitexact {out}",
      extension);
}

bool probeAudio(const std::string& path, std::vector<std::vector<aktest::ProbedPacket>>* streams) {
  std::vector<aktest::ProbedPacket> packets;
  if (!aktest::probePackets(path, &packets, -1, true, "-ignore_editlist 1")) return false;
  // Packets of different streams can interleave; the map gathers them by index and yields the
  // lists in ascending index order.
  std::map<int, std::vector<aktest::ProbedPacket>> byStream;
  for (const aktest::ProbedPacket& p : packets)
    if (p.codecType == "audio") byStream[p.streamIndex].push_back(p);
  for (auto& stream : byStream) streams->push_back(std::move(stream.second));
  return !streams->empty();
}

REFERENCE_TIME sampleStart(int64_t pts, int64_t timeScale) {
  return static_cast<REFERENCE_TIME>(static_cast<double>(pts) * (10000000.0 / static_cast<double>(timeScale)));
}

// Adds to a start already cut to whole units, so a stop can fall one short of the next start: at
// 44100, pts 1024 lasting 1024 gives 232199 to 464398, while pts 2048 starts at 464399.
REFERENCE_TIME sampleStop(REFERENCE_TIME start, int64_t duration, int64_t timeScale) {
  return static_cast<REFERENCE_TIME>(static_cast<double>(start) +
                                     static_cast<double>(duration) * (10000000.0 / static_cast<double>(timeScale)));
}

std::vector<MediaPacketPtr> packetsOf(const MediaPacketList& all, int streamId) {
  std::vector<MediaPacketPtr> out;
  for (const MediaPacketPtr& p : all)
    if (p->m_streamId == streamId) out.push_back(p);
  return out;
}

WAVEFORMATEX waveFormatOf(const CMediaType& type) {
  WAVEFORMATEX wave = {};
  // A format block shorter than the structure leaves it zeroed.
  if (type.FormatLength() >= sizeof(wave)) std::memcpy(&wave, type.Format(), sizeof(wave));
  return wave;
}

}  // namespace qttest
