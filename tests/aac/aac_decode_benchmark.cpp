// Decoding a long AAC file: through the whole graph (host source, AAC
// splitter, AAC decoder, renderer) in this process, through the akdecode
// tool, and through the faad and ffmpeg tools on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tests/aac/aac_test_support.h"
#include "tests/support/graph_playback.h"

namespace {

const double kSeconds = 600;

struct LongFile {
  std::string path;
  aktest::TempDir dir;  // the tools' outputs
  bool ok = false;
  LongFile() {
    ok = aktest::haveTools({"ffmpeg", "faad"});
    if (ok) path = aactest::adtsFixture(aactest::stereoSource(44100, kSeconds));
    ok = ok && !path.empty();
  }
};

LongFile& longFile() {
  static LongFile file;
  return file;
}

bool decodeThroughGraph(const std::string& path, size_t* bytes) {
  aktest::GraphPlayback playback(path, aactest::kAacSplitter);
  const bool ok = playback.connectSource() == S_OK &&
                  playback.connectOutputs({aactest::kAacDecoder}) && playback.playToEnd(600000);
  *bytes = ok ? playback.renderer(0)->pcm().size() : 0;
  return ok;
}

void setAudioCounters(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Graph(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state) {
    size_t bytes = 0;
    if (!decodeThroughGraph(longFile().path, &bytes) || bytes == 0)
      return state.SkipWithError("the graph did not decode the file");
    benchmark::DoNotOptimize(bytes);
  }
  setAudioCounters(state);
}

void runTool(benchmark::State& state, const std::string& command) {
  if (!longFile().ok) return state.SkipWithError("ffmpeg and faad needed");
  for (auto _ : state)
    if (!aktest::run(command + " >/dev/null 2>&1"))
      return state.SkipWithError(("failed: " + command).c_str());
  setAudioCounters(state);
}

void BM_AkdecodeTool(benchmark::State& state) {
  runTool(state, "'" AK_AKDECODE_PATH "' --quiet '" + longFile().path + "' '" +
                     longFile().dir.path("akdecode.wav") + "'");
}

void BM_FaadTool(benchmark::State& state) {
  runTool(state, "faad -q -o '" + longFile().dir.path("faad.wav") + "' '" + longFile().path + "'");
}

void BM_FfmpegTool(benchmark::State& state) {
  runTool(state, "ffmpeg -nostdin -v error -y -i '" + longFile().path + "' -f wav '" +
                     longFile().dir.path("ffmpeg.wav") + "'");
}

BENCHMARK(BM_Graph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AkdecodeTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FaadTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
