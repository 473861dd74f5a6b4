// Decoding and encoding a 10-minute 16-bit stereo FLAC file: the whole graph
// in this process (host source, FLAC splitter, FLAC decoder, renderer
// streaming the WAV file), the container alone, the akdecode and akencode
// tools, beside `flac -d`, `ffmpeg -c copy` and `flac -5` on the same file.
//   flac_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/command_cost.h"
#include "splitters/flac/flac_container.h"
#include "tests/flac/flac_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"

namespace {

const int kSeconds = 600;

// The long WAVE file and its FLAC file (the flac tool's default level),
// made once.
struct LongFile {
  std::string wav, flac;
  aktest::TempDir dir;  // the outputs
  bool ok = false;
  LongFile() {
    if (!aktest::haveTools({"flac", "ffmpeg"})) return;
    flactest::FlacFile f;
    f.signal.seconds = kSeconds;
    wav = aktest::signalWav(f.signal);
    flac = flactest::makeFlacFile(f);
    ok = !wav.empty() && !flac.empty();
  }
};

LongFile& longFile() {
  static LongFile file;
  return file;
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

void setAudioCounters(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void removeUntimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::remove(path.c_str());
  state.ResumeTiming();
}

// Wall time is the real time; CPU time the process's, every graph thread's.
void BM_Graph(benchmark::State& state) {
  LongFile& file = longFile();
  if (!file.ok) return state.SkipWithError("flac and ffmpeg needed");
  const std::string output = file.dir.path("graph.wav");
  for (auto _ : state) {
    removeUntimed(state, output);
    if (!aktest::playToWavFile(file.flac, flactest::kFlacSplitter, {flactest::kFlacDecoder}, output))
      return state.SkipWithError("the graph did not play");
  }
  setAudioCounters(state);
}

// The container alone: open, the track, every packet.
void BM_Container(benchmark::State& state) {
  LongFile& file = longFile();
  if (!file.ok) return state.SkipWithError("flac and ffmpeg needed");
  int64_t packets = 0;
  for (auto _ : state) {
    aktest::ContainerUnderTest<CFlacContainer> container(file.flac);
    if (!container->open() || aktest::tracksOf(*container).empty() || !container->seek(0))
      return state.SkipWithError("the container does not open");
    MediaPacketList batch;
    while (container->readPackets(batch) && !batch.empty()) {
      packets += static_cast<int64_t>(batch.size());
      batch.clear();
    }
  }
  state.counters["packets"] = benchmark::Counter(static_cast<double>(packets),
                                                 benchmark::Counter::kAvgIterations);
  setAudioCounters(state);
}

// A tool's wall time is the real time; its CPU time and peak memory are
// counters.
void runTool(benchmark::State& state, const std::string& command, const std::string& output) {
  if (!longFile().ok) return state.SkipWithError("flac and ffmpeg needed");
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    if (!output.empty()) removeUntimed(state, output);
    const platform::CommandCost cost = platform::MeasureCommand(command + " 2>/dev/null");
    if (cost.exitStatus != 0) return state.SkipWithError(("failed: " + command).c_str());
    cpu += cost.cpuSeconds;
    peak = cost.peakMiB > peak ? cost.peakMiB : peak;
  }
  state.counters["tool_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["peak_MiB"] = peak;
  setAudioCounters(state);
}

void BM_AkdecodeTool(benchmark::State& state) {
  const LongFile& file = longFile();
  const std::string output = file.dir.path("akdecode.wav");
  runTool(state, shellQuoted(AK_AKDECODE_PATH) + " --quiet " + shellQuoted(file.flac) + " " + shellQuoted(output),
          output);
}

void BM_FlacDecodeTool(benchmark::State& state) {
  const LongFile& file = longFile();
  const std::string output = file.dir.path("flac.wav");
  runTool(state, "flac -s -d -f -o " + shellQuoted(output) + " " + shellQuoted(file.flac), output);
}

void BM_FfmpegCopy(benchmark::State& state) {
  runTool(state, "ffmpeg -nostdin -v error -i " + shellQuoted(longFile().flac) + " -c copy -f null -", "");
}

void BM_AkencodeTool(benchmark::State& state) {
  const LongFile& file = longFile();
  const std::string output = file.dir.path("akencode.flac");
  runTool(state, shellQuoted(AK_AKENCODE_PATH) + " --level 5 " + shellQuoted(file.wav) + " " + shellQuoted(output),
          output);
}

void BM_FlacEncodeTool(benchmark::State& state) {
  const LongFile& file = longFile();
  const std::string output = file.dir.path("flac5.flac");
  runTool(state, "flac -s -5 -f -o " + shellQuoted(output) + " " + shellQuoted(file.wav), output);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Graph)->Apply(settings)->MeasureProcessCPUTime();
BENCHMARK(BM_AkdecodeTool)->Apply(settings);
BENCHMARK(BM_FlacDecodeTool)->Apply(settings);
BENCHMARK(BM_Container)->Apply(settings)->MeasureProcessCPUTime();
BENCHMARK(BM_FfmpegCopy)->Apply(settings);
BENCHMARK(BM_AkencodeTool)->Apply(settings);
BENCHMARK(BM_FlacEncodeTool)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
