// The ASF demuxer on a ten-minute WMA file: the container alone (open with
// its index pass, then every packet), the splitter in the graph delivering
// every payload to a renderer, and ffmpeg copying the same packets.
//   asf_demux_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <string>

#include "splitters/asf/asf_container.h"
#include "tests/asf/asf_test_support.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

const std::string& longFile(int packetSize) {
  static std::string files[2];
  std::string& file = files[packetSize ? 1 : 0];
  if (file.empty() && aktest::haveTools({"ffmpeg"})) {
    const asftest::WmaSpec spec = {"long", "wmav2", 44100, 2, 128, packetSize, false, 600, "wma", 0};
    file = asftest::makeWmaFile(spec);
  }
  return file;
}

void BM_Container(benchmark::State& state) {
  const std::string& file = longFile(static_cast<int>(state.range(0)));
  if (file.empty()) return state.SkipWithError("ffmpeg needed");
  for (auto _ : state) {
    aktest::ContainerUnderTest<CAsfContainer> c(file);
    if (!c->open() || !c->seek(0)) return state.SkipWithError("the container did not open");
    benchmark::DoNotOptimize(aktest::readAllPackets(*c).size());
  }
}

void BM_SplitterGraph(benchmark::State& state) {
  const std::string& file = longFile(static_cast<int>(state.range(0)));
  if (file.empty()) return state.SkipWithError("ffmpeg needed");
  for (auto _ : state) {
    const aktest::Played played = aktest::playFile(file, asftest::kAsfSplitter, {});
    if (!played.ok) return state.SkipWithError(played.error.c_str());
    benchmark::DoNotOptimize(played.streams.size());
  }
}

void BM_FfmpegCopy(benchmark::State& state) {
  const std::string& file = longFile(static_cast<int>(state.range(0)));
  if (file.empty()) return state.SkipWithError("ffmpeg needed");
  const std::string command = "ffmpeg -nostdin -v error -i '" + file + "' -c copy -f null - 2>&1";
  for (auto _ : state)
    if (!aktest::run(command)) return state.SkipWithError(command.c_str());
}

void packetSizes(benchmark::internal::Benchmark* b) {
  // The muxer's default packets of 3,200 bytes, and 500-byte packets (one
  // object a packet, the index a packet each).
  b->Arg(0)->Arg(500)->ArgName("packet_size")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Container)->Apply(packetSizes);
BENCHMARK(BM_SplitterGraph)->Apply(packetSizes)->MeasureProcessCPUTime();
BENCHMARK(BM_FfmpegCopy)->Apply(packetSizes);

}  // namespace

BENCHMARK_MAIN();
