// A long M4A file: the container alone reading every packet, and the
// splitter's packets through the graph, against ffmpeg copying the
// packets; the whole graph (host source, QuickTime
// splitter, AAC decoder, renderer) in this process and the akdecode tool,
// against the faad tool decoding the same file.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/aac/aac_test_support.h"
#include "tests/quicktime/quicktime_test_support.h"

namespace {

// Times several ways of getting through one generated 600-second AAC file and reports each as
// seconds of audio handled per second, so that in-process runs and command-line tools compare
// directly. The first benchmark to call longFile() has the file encoded, ahead of its timed loop,
// and the others share it. Without the tools or the file, a benchmark ends with an error instead
// of a figure.
const double kSeconds = 600;

struct LongFile {
  std::string path;
  aktest::TempDir dir;  // the tools' outputs
  bool ok = false;
  // ok stays false unless both tools exist and the encode gave a path, and the benchmarks test it
  // before they use the file.
  LongFile() {
    ok = aktest::haveTools({"ffmpeg", "faad"});
    aktest::Signal signal;
    signal.seconds = kSeconds;
    if (ok) path = qttest::ffmpegFixture(signal, "-c:a aac -b:a 128k", "m4a");
    ok = ok && !path.empty();
  }
};

LongFile& longFile() {
  // A function-local static is built on the first call, so the encode runs once, and its temporary
  // directory lasts until the process exits.
  static LongFile file;
  return file;
}

void setAudioCounters(benchmark::State& state) {
  // kIsRate divides the total by the elapsed time: 5 iterations are 3,000 seconds of audio, so a
  // run of 2 seconds reports 1,500.
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Container(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state) {
    // A new container per iteration keeps the opening and the reading of the track list inside the
    // measured time.
    qttest::Container container(longFile().path);
    if (!container->open() || aktest::tracksOf(*container).size() != 1)
      return state.SkipWithError("the container did not open the file");
    const MediaPacketList packets = aktest::readAllPackets(*container);
    benchmark::DoNotOptimize(packets.size());
  }
  setAudioCounters(state);
}

void BM_Graph(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state) {
    aktest::GraphPlayback playback(longFile().path, qttest::kQuickTimeSplitter);
    if (playback.connectSource() != S_OK || !playback.connectOutputs({aactest::kAacDecoder}) ||
        !playback.playToEnd(600000))
      return state.SkipWithError("the graph did not decode the file");
    benchmark::DoNotOptimize(playback.renderer(0)->pcm().size());
  }
  setAudioCounters(state);
}

// The splitter's packets through the graph into a renderer, no decoder.
void BM_GraphPackets(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state) {
    aktest::GraphPlayback playback(longFile().path, qttest::kQuickTimeSplitter);
    if (playback.connectSource() != S_OK || !playback.connectOutputs({}) || !playback.playToEnd(600000))
      return state.SkipWithError("the graph did not play the file");
    benchmark::DoNotOptimize(playback.renderer(0)->pcm().size());
  }
  setAudioCounters(state);
}

// The time includes starting a shell command and its process, which the in-process benchmarks do
// not pay. The tool's output is discarded, so printing it to a terminal adds nothing.
void runTool(benchmark::State& state, const std::string& command) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state)
    if (!aktest::run(command + " >/dev/null 2>&1"))
      return state.SkipWithError(("failed: " + command).c_str());
  setAudioCounters(state);
}

void BM_FfmpegCopyTool(benchmark::State& state) {
  // Copying to the null muxer reads and passes on the packets without decoding them or writing a
  // file.
  runTool(state, "ffmpeg -nostdin -v error -i '" + longFile().path + "' -c copy -f null -");
}

void BM_AkdecodeTool(benchmark::State& state) {
  // AK_AKDECODE_PATH has to be a string literal, since it is joined to its neighbours at compile
  // time. Every iteration writes the same output name.
  runTool(state, "'" AK_AKDECODE_PATH "' --quiet '" + longFile().path + "' '" +
                     longFile().dir.path("akdecode.wav") + "'");
}

void BM_FaadTool(benchmark::State& state) {
  runTool(state, "faad -q -o '" + longFile().dir.path("faad.wav") + "' '" + longFile().path + "'");
}

// Real time is needed for the tools, whose work happens in child processes that this process's CPU
// time leaves out. Fixed iteration counts keep the library from picking its own number of these
// long runs.
BENCHMARK(BM_Container)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegCopyTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GraphPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Graph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AkdecodeTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FaadTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
