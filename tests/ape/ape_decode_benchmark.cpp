// Playing a long APE file (JMAC, level 2000): through the whole graph in
// this process and through akdecode against ffmpeg's decode to WAVE, and
// the container alone against ffmpeg's demuxer.
#include <benchmark/benchmark.h>

#include <string>

#include "splitters/ape/ape_container.h"
#include "splitters/ape/ape_splitter.h"
#include "tests/support/container_harness.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

// Holds the generated input: a WAVE file and the APE file made from it, both in one temporary
// directory. The directory is declared first because the constructor body builds both paths from
// it, and the files last as long as this object.
struct LongFile {
  aktest::TempDir dir;
  std::string path;
  bool ok = false;
  LongFile() {
    const std::string wav = dir.path("long.wav");
    path = dir.path("long.ape");
    // The two commands are joined with &&, so ok is true only when both the signal and its
    // compression succeed. One channel is a 440 Hz sine and the other is pink noise with a fixed
    // seed. 600 s at 44100 Hz gives 26,460,000 blocks, or 105,840,000 bytes of 16-bit stereo PCM.
    ok = aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 "
                     "-f lavfi -i anoisesrc=d=600:c=pink:r=44100:a=0.2:seed=5 -filter_complex "
                     "\"[0][1]amerge=inputs=2\" -c:a pcm_s16le " + wav +
                     " && java -jar /usr/share/java/jmac.jar c2 " + wav + " " + path + " > /dev/null 2>&1");
  }
};

LongFile& longFile() {
  // Built on the first call and shared by every benchmark. The calls made ahead of the timing
  // loops keep the encoding out of the measured time.
  static LongFile file;
  return file;
}

void Graph(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("fixture");
  for (auto _ : state) {
    const aktest::Played played =
        aktest::playFile(longFile().path, aktest::FilterMaker{"ApeSplitter", CApeSplitter::CreateInstance}, {});
    if (!played.ok) state.SkipWithError(played.error.c_str());
  }
}

void Akdecode(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("fixture");
  const std::string out = longFile().dir.path("ak.wav");
  // Each iteration starts a process and writes the whole WAVE file, so both costs are part of the
  // figure, as they are for ffmpeg below.
  for (auto _ : state) aktest::run(std::string("'") + AK_AKDECODE_PATH + "' --quiet " + longFile().path + " " + out);
}

void FfmpegToWav(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("fixture");
  const std::string out = longFile().dir.path("ff.wav");
  for (auto _ : state) aktest::run("ffmpeg -v error -y -i " + longFile().path + " -f wav " + out);
}

void ContainerAlone(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("fixture");
  for (auto _ : state) {
    // A new container per iteration puts opening and reading the head inside the measurement, next
    // to the packet reads.
    aktest::ContainerUnderTest<CApeContainer> container(longFile().path);
    if (!container->open()) return state.SkipWithError("open");
    // Using the packet count keeps the compiler from dropping the read as unused work.
    benchmark::DoNotOptimize(aktest::readAllPackets(*container).size());
  }
}

void FfmpegDemux(benchmark::State& state) {
  if (!longFile().ok) return state.SkipWithError("fixture");
  for (auto _ : state) aktest::run("ffmpeg -v error -i " + longFile().path + " -c copy -f null -");
}

BENCHMARK(Graph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Akdecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FfmpegToWav)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ContainerAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FfmpegDemux)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
