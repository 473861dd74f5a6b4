// A five-minute Ogg Vorbis file (stereo, 44.1 kHz, oggenc -q 3): the
// container alone reading every packet against ffmpeg copying the stream
// (-c copy -f null), and the whole graph (host source, Ogg splitter, the
// host's Vorbis decoder, renderer writing the WAV file) against oggdec
// writing its WAV file.
//   ogg_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "host/vorbis/vorbis_decode_filter.h"
#include "splitters/ogg/ogg_container.h"
#include "splitters/ogg/ogg_splitter.h"
#include "tests/ogg/ogg_fixtures.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

// Times four ways through one and the same encoded file and reports each as seconds of audio
// handled per second, so that the rows compare directly. Each benchmark first asks longFile for
// the path and skips itself when that is empty, which is the case without oggenc. The two that
// write a WAV file put it into the shared outputs directory and delete the previous one outside
// the timed part.
const aktest::FilterMaker kOggSplitter{"OggSplitter", COggSplitterFilter::CreateInstance};
const aktest::FilterMaker kVorbisDecoder{"VorbisDecoder", host::CVorbisDecodeFilter::CreateInstance};
const int kSeconds = 300;

// The static is filled on the first call, which each benchmark makes ahead of its loop, so
// encoding is not timed. Later calls return the same string.
const std::string& longFile() {
  static const std::string file =
      aktest::haveTools({"oggenc"}) ? oggtest::encoded(oggtest::signal(2, 44100, kSeconds)) : "";
  return file;
}

aktest::TempDir& outputs() {
  static aktest::TempDir dir;
  return dir;
}

void setAudioCounters(benchmark::State& state) {
  // kIsRate divides the value by the elapsed time: 10 iterations of 300 seconds done in 5 seconds
  // show as 600. Call it after the loop, when the iteration count is final.
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_OggDemux(benchmark::State& state) {
  if (longFile().empty()) return state.SkipWithError("oggenc needed");
  size_t packets = 0;
  for (auto _ : state) {
    // A new container for each pass, so opening and the header scan are part of the time.
    aktest::ContainerUnderTest<COggContainer> c(longFile());
    if (!c->open() || aktest::tracksOf(*c).empty() || !c->seek(0))
      return state.SkipWithError("the container does not open the file");
    MediaPacketList batch;
    // Reset here so that the counter reports the packets of one pass and not the sum over the
    // iterations.
    packets = 0;
    while (c->readPackets(batch) && !batch.empty()) {
      packets += batch.size();
      batch.clear();
    }
  }
  state.counters["packets"] = static_cast<double>(packets);
  setAudioCounters(state);
}

void BM_FfmpegCopy(benchmark::State& state) {
  if (longFile().empty()) return state.SkipWithError("oggenc needed");
  const std::string command = "ffmpeg -nostdin -v error -i '" + longFile() + "' -c copy -f null - 2>/dev/null";
  for (auto _ : state)
    if (!aktest::run(command)) return state.SkipWithError("ffmpeg failed");
  setAudioCounters(state);
}

void BM_OggGraph(benchmark::State& state) {
  if (longFile().empty()) return state.SkipWithError("oggenc needed");
  const std::string output = outputs().path("graph.wav");
  for (auto _ : state) {
    // Deleting the old file is not timed, and each pass then writes a new file instead of over an
    // old one.
    state.PauseTiming();
    std::remove(output.c_str());
    state.ResumeTiming();
    if (!aktest::playToWavFile(longFile(), kOggSplitter, {kVorbisDecoder}, output))
      return state.SkipWithError("the graph did not play");
  }
  setAudioCounters(state);
}

void BM_Oggdec(benchmark::State& state) {
  if (longFile().empty()) return state.SkipWithError("oggenc needed");
  const std::string output = outputs().path("oggdec.wav");
  const std::string command = "oggdec -Q -o '" + output + "' '" + longFile() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(output.c_str());
    state.ResumeTiming();
    if (!aktest::run(command)) return state.SkipWithError("oggdec failed");
  }
  setAudioCounters(state);
}

// Process CPU time covers the threads of this process but not child processes, so it is asked for
// where the work happens in here. The rows that start a tool have real time alone.
BENCHMARK(BM_OggDemux)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OggGraph)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Oggdec)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
