// Helpers of the MP4/QuickTime suites: the files ffmpeg makes of the
// harness's tone signals, the audio packets ffprobe lists of them, the
// times the container gives a sample, and the splitter as the harness
// makes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitters/quicktime/quicktime_container.h"
#include "tests/support/container_harness.h"
#include "tests/support/ffprobe.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"

namespace qttest {

extern const aktest::FilterMaker kQuickTimeSplitter;
typedef aktest::ContainerUnderTest<CQuickTimeContainer> Container;

// The harness's tones: a distinct one on every channel.
aktest::Signal tones(int channels, int sampleRate, double seconds);

// A file ffmpeg makes of the signal with `arguments` (between the input
// and the output), cached; empty when ffmpeg fails.
std::string ffmpegFixture(const aktest::Signal& signal, const std::string& arguments,
                          const std::string& extension);

// The packets of every audio stream as ffprobe lists them with
// -ignore_editlist 1, with their data: one list per audio stream in file
// order.
bool probeAudio(const std::string& path, std::vector<std::vector<aktest::ProbedPacket>>* streams);

// The start and stop the container gives a sample presented at `pts` of
// `duration` in a time scale (the double arithmetic of the sample times).
REFERENCE_TIME sampleStart(int64_t pts, int64_t timeScale);
REFERENCE_TIME sampleStop(REFERENCE_TIME start, int64_t duration, int64_t timeScale);

// The packets of one stream id, in order.
std::vector<MediaPacketPtr> packetsOf(const MediaPacketList& all, int streamId);

// A media type's WAVEFORMATEX.
WAVEFORMATEX waveFormatOf(const CMediaType& type);

}  // namespace qttest
