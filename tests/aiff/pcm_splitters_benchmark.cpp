// The two splitters that deliver PCM, through the whole graph on a
// ten-minute file, against the reference tools on the same file: ffmpeg's
// decode to raw PCM for AIFF, mpcdec for Musepack.
#include <benchmark/benchmark.h>

#include <string>

#include "splitters/aiff/aiff_splitter.h"
#include "splitters/musepack/musepack_splitter.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

// Times the AIFF and Musepack splitters playing a long tone through the filter graph, each beside
// a command-line tool that decodes a file made by the same command. playThroughGraph and runTool
// hold the timed loops. Their arguments are evaluated first, so making the fixture stays out of
// the measured time.
const aktest::FilterMaker kAiff{"AiffSplitter", CAiffSplitter::CreateInstance};
const aktest::FilterMaker kMusepack{"MusepackSplitter", CMusepackSplitter::CreateInstance};

std::string longFile(const std::string& command, const std::string& extension) {
  aktest::Signal signal;
  signal.seconds = 600;
  return aktest::makeFixture(signal, command, extension);
}

void playThroughGraph(benchmark::State& state, const aktest::FilterMaker& splitter,
                      const std::string& file) {
  // An empty path means that the encoder failed or is missing.
  if (file.empty()) {
    state.SkipWithError("no fixture");
    return;
  }
  for (auto _ : state) {
    const aktest::Played played = aktest::playFile(file, splitter, {});
    if (!played.ok) state.SkipWithError(played.error.c_str());
    // Keeps the compiler from treating the result as unused.
    benchmark::DoNotOptimize(played.streams.size());
  }
}

void runTool(benchmark::State& state, const std::string& command) {
  // The output is thrown away, so that no terminal or disk write is timed.
  for (auto _ : state)
    if (!aktest::run(command + " > /dev/null 2>&1")) state.SkipWithError(command.c_str());
}

std::string aiffFile() { return longFile("sox {in} {out}", "aiff"); }
std::string mpcFile() { return longFile("mpcenc --silent --overwrite {in} {out}", "mpc"); }

void BM_AiffGraph(benchmark::State& state) { playThroughGraph(state, kAiff, aiffFile()); }
void BM_AiffFfmpeg(benchmark::State& state) {
  // The final dash sends the PCM to standard output, which runTool discards.
  runTool(state, "ffmpeg -v error -y -i " + aiffFile() + " -f s16le -");
}
void BM_MusepackGraph(benchmark::State& state) { playThroughGraph(state, kMusepack, mpcFile()); }
void BM_MusepackMpcdec(benchmark::State& state) {
  runTool(state, "mpcdec " + mpcFile() + " /dev/null");
}

// Wall-clock time is needed for the comparison: the tools work in child processes, which the CPU
// time of this process leaves out.
BENCHMARK(BM_AiffGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AiffFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MusepackGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MusepackMpcdec)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
