// Decoding long AAC files (5 and 30 minutes of stereo at 128 kbit/s):
// through the whole graph in this process (host source, AAC splitter, AAC
// decoder, renderer streaming the WAV file), through the akdecode tool, and
// through the faad and ffmpeg tools on the same file. Every benchmark gives
// wall time and CPU time; the graph its time to the first sample, the tools
// their peak memory, and faad its time to the first sample through a pipe.
//   aac_decode_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/command_cost.h"
#include "tests/aac/aac_test_support.h"
#include "tests/support/graph_playback.h"

namespace {

const int kLengths[] = {300, 1800};

// One long file per length, made once by ffmpeg.
struct LongFile {
  std::string path;
  aktest::TempDir dir;  // the outputs
  bool ok = false;
  explicit LongFile(int seconds) {
    ok = aktest::haveTools({"ffmpeg", "faad"});
    if (ok) path = aactest::adtsFixture(aactest::stereoSource(44100, seconds));
    ok = ok && !path.empty();
  }
};

LongFile& longFile(int seconds) {
  static std::map<int, std::unique_ptr<LongFile>> files;
  std::unique_ptr<LongFile>& file = files[seconds];
  if (!file) file.reset(new LongFile(seconds));
  return *file;
}

// Plays the file to `output` as akdecode does; the seconds from the start
// (the file opening) to the renderer's first sample in *firstSample.
bool decodeThroughGraph(const std::string& path, const std::string& output, double* firstSample) {
  const auto start = std::chrono::steady_clock::now();
  aktest::GraphPlayback playback(path, aactest::kAacSplitter);
  if (playback.connectSource() != S_OK || !playback.connectOutputs({aactest::kAacDecoder}))
    return false;
  host::CRendererFilter* renderer = playback.renderer(0);
  renderer->setOutputFile(output);
  const bool played = playback.playToEnd(600000);
  playback.graph()->stop();
  *firstSample = std::chrono::duration<double>(renderer->firstSampleArrival() - start).count();
  return renderer->closeOutput() && played && renderer->sampleCount() > 0;
}

void setAudioCounters(benchmark::State& state, int seconds) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(seconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Each run writes a new file: truncating the last run's would cost the
// run that much more.
void removeUntimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::remove(path.c_str());
  state.ResumeTiming();
}

// Wall time is the benchmark's real time; CPU time the process's, every
// thread of the graph included.
void BM_Graph(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  LongFile& file = longFile(seconds);
  if (!file.ok) return state.SkipWithError("ffmpeg and faad needed");
  double firstSample = 0;
  const std::string output = file.dir.path("graph.wav");
  for (auto _ : state) {
    removeUntimed(state, output);
    double first = 0;
    if (!decodeThroughGraph(file.path, output, &first))
      return state.SkipWithError("the graph did not decode the file");
    firstSample += first;
  }
  state.counters["first_sample_ms"] =
      benchmark::Counter(1000 * firstSample, benchmark::Counter::kAvgIterations);
  setAudioCounters(state, seconds);
}

// A tool's wall time is the benchmark's real time; its own CPU time, peak
// memory and (where it writes PCM to the pipe) first output are counters.
// `output` is the file it writes, if any.
void runTool(benchmark::State& state, const std::string& command, const std::string& output,
             size_t headerBytes) {
  const int seconds = static_cast<int>(state.range(0));
  if (!longFile(seconds).ok) return state.SkipWithError("ffmpeg and faad needed");
  double cpu = 0, peak = 0, first = 0;
  for (auto _ : state) {
    if (!output.empty()) removeUntimed(state, output);
    const platform::CommandCost cost = platform::MeasureCommand(command + " 2>/dev/null", headerBytes);
    if (cost.exitStatus != 0) return state.SkipWithError(("failed: " + command).c_str());
    cpu += cost.cpuSeconds;
    peak = cost.peakMiB > peak ? cost.peakMiB : peak;
    first += cost.firstOutputSeconds;
  }
  state.counters["tool_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_MiB"] = peak;
  if (headerBytes)
    state.counters["first_sample_ms"] =
        benchmark::Counter(1000 * first, benchmark::Counter::kAvgIterations);
  setAudioCounters(state, seconds);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void BM_AkdecodeTool(benchmark::State& state) {
  const LongFile& file = longFile(static_cast<int>(state.range(0)));
  const std::string output = file.dir.path("akdecode.wav");
  runTool(state, quoted(AK_AKDECODE_PATH) + " --quiet " + quoted(file.path) + " " + quoted(output),
          output, 0);
}

void BM_FaadTool(benchmark::State& state) {
  const LongFile& file = longFile(static_cast<int>(state.range(0)));
  const std::string output = file.dir.path("faad.wav");
  runTool(state, "faad -q -o " + quoted(output) + " " + quoted(file.path), output, 0);
}

// faad writing its WAV to the pipe: the first PCM past the 44-byte header
// is its first sample.
void BM_FaadToPipe(benchmark::State& state) {
  const LongFile& file = longFile(static_cast<int>(state.range(0)));
  runTool(state, "faad -q -w " + quoted(file.path), "", 44);
}

void BM_FfmpegTool(benchmark::State& state) {
  const LongFile& file = longFile(static_cast<int>(state.range(0)));
  const std::string output = file.dir.path("ffmpeg.wav");
  runTool(state, "ffmpeg -nostdin -v error -y -i " + quoted(file.path) + " -f wav " + quoted(output),
          output, 0);
}

void lengths(benchmark::internal::Benchmark* b) {
  for (int seconds : kLengths) b->Arg(seconds);
  b->ArgName("seconds")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Graph)->Apply(lengths)->MeasureProcessCPUTime();
BENCHMARK(BM_AkdecodeTool)->Apply(lengths);
BENCHMARK(BM_FaadTool)->Apply(lengths);
BENCHMARK(BM_FaadToPipe)->Apply(lengths);
BENCHMARK(BM_FfmpegTool)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
