// Decoding long AC-3 and DTS files: through the whole graph (host source,
// DTS/AC-3 splitter, decoder, renderer) in this process and through the
// akdecode tool, against ffmpeg's decode of the same file; and the
// container alone against ffmpeg's demuxer (-c copy to the null muxer).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/crt_rand.h"
#include "splitters/dts/dts_container.h"
#include "tests/dts/dts_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/test_support.h"

namespace {

// Both the length of the generated file and the audio counted per iteration, so the reported speed
// stays true when this changes.
const double kSeconds = 600;

// range(0): 0 AC-3 5.1 at 448 kbit/s, 1 DTS 5.1 at 1536 kbit/s.
const std::string& longFile(int kind) {
  // One slot per kind, filled at the first call and kept for the whole run, so the benchmarks
  // share one encode. An empty slot means not made yet or failed, and the next call tries again.
  // The kind must be 0 or 1.
  static std::string files[2];
  if (files[kind].empty() && aktest::haveTools({"ffmpeg"})) {
    const dtstest::Fixture fixture =
        kind == 0 ? dtstest::Fixture{6, 48000, "-c:a ac3 -b:a 448k -f ac3", "ac3",
                                     dtstest::Change::kNone, kSeconds}
                  : dtstest::Fixture{6, 48000, "-c:a dca -strict -2 -b:a 1536k -f dts", "dts",
                                     dtstest::Change::kNone, kSeconds};
    files[kind] = dtstest::fixtureFile(fixture);
  }
  return files[kind];
}

// Built at first use and destroyed at program exit, so the tools' output files last through all
// iterations.
aktest::TempDir& outputs() {
  static aktest::TempDir dir;
  return dir;
}

// kIsRate divides the total by the elapsed time: 3 iterations of 600 s finished in 6 s give 300
// seconds of audio per second.
void setAudioCounters(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Graph(benchmark::State& state) {
  const std::string& path = longFile(static_cast<int>(state.range(0)));
  if (path.empty()) return state.SkipWithError("ffmpeg needed");
  for (auto _ : state) {
    // Built anew for each iteration, so the time includes building, connecting and tearing down
    // the graph.
    aktest::GraphPlayback playback(path, dtstest::kDtsSplitter);
    // The chain stops at the first step that fails. The PCM check catches a graph that reaches its
    // end without decoding anything.
    if (playback.connectSource() != S_OK || !playback.connectOutputs({dtstest::kDtsDecoder}) ||
        !playback.playToEnd(600000) || playback.renderer(0)->pcm().empty())
      return state.SkipWithError("the graph did not decode the file");
  }
  setAudioCounters(state);
}

void BM_Container(benchmark::State& state) {
  const std::string& path = longFile(static_cast<int>(state.range(0)));
  if (path.empty()) return state.SkipWithError("ffmpeg needed");
  for (auto _ : state) {
    // Reseeded in each iteration so that the probes made by open() fall on the same places each
    // time.
    platform::CrtSrand(1);
    aktest::ContainerUnderTest<CDtsContainer> container(path);
    if (!container->open() || !container->seek(0))
      return state.SkipWithError("the container did not open the file");
    size_t packets = 0;
    MediaPacketList batch;
    // The end is a successful read that gives no packets, so both conditions are needed.
    while (container->readPackets(batch) && !batch.empty()) {
      packets += batch.size();
      batch.clear();
    }
    benchmark::DoNotOptimize(packets);
  }
  setAudioCounters(state);
}

// The command must contain {in}, which is replaced by the quoted path: "x {in} y" becomes "x
// 'path' y".
void runTool(benchmark::State& state, const std::string& command) {
  const std::string& path = longFile(static_cast<int>(state.range(0)));
  if (path.empty()) return state.SkipWithError("ffmpeg needed");
  const std::string line = command.substr(0, command.find("{in}")) + "'" + path + "'" +
                           command.substr(command.find("{in}") + 4);
  for (auto _ : state)
    if (!aktest::run(line + " >/dev/null 2>&1")) return state.SkipWithError(line.c_str());
  setAudioCounters(state);
}

void BM_AkdecodeTool(benchmark::State& state) {
  runTool(state, "'" AK_AKDECODE_PATH "' --quiet {in} '" + outputs().path("akdecode.wav") + "'");
}

void BM_FfmpegDecode(benchmark::State& state) {
  runTool(state, "ffmpeg -nostdin -v error -y -i {in} -f wav '" + outputs().path("ffmpeg.wav") +
                     "'");
}

void BM_FfmpegDemux(benchmark::State& state) {
  runTool(state, "ffmpeg -nostdin -v error -y -i {in} -c copy -f null -");
}

// Wall time is needed because the tools work in child processes, whose CPU time this process's own
// clock would miss.
BENCHMARK(BM_Graph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AkdecodeTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Container)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegDemux)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
