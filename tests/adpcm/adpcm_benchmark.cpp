// The ADPCM decoder on ten minutes of stereo 44.1 kHz audio: through the
// whole graph from an ASF file (ASF splitter, ADPCM decoder, renderer), fed
// alone from a push source with the WAVE file's blocks, and the reference
// tools decoding the same blocks: ffmpeg from the ASF file, sox from the
// WAVE file.
//   adpcm_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <string>

#include "framework/class_list.h"
#include "splitters/asf/asf_splitter.h"
#include "tests/adpcm/adpcm_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

const aktest::FilterMaker kAsfSplitter{classInfo(kAsfSplitterRow).text,
                                       CAsfSplitter::CreateInstance};
const char* const kCodecs[] = {"adpcm_ms", "adpcm_ima_wav"};

struct LongFiles {
  std::string asf;
  adpcmtest::AdpcmFile wav;
  bool ok = false;
};

const LongFiles& longFiles(int codec) {
  static LongFiles files[2];
  LongFiles& f = files[codec];
  if (!f.ok && aktest::haveTools({"ffmpeg", "sox"})) {
    const std::string encode = std::string("ffmpeg -v error -y -i {in} -c:a ") + kCodecs[codec];
    f.ok = adpcmtest::makeAdpcmFile(44100, 2, 600, encode + " {out}", &f.wav);
    aktest::Signal signal;
    signal.seconds = 600;
    f.asf = aktest::makeFixture(signal, encode + " -f asf {out}", "asf");
    f.ok = f.ok && !f.asf.empty();
  }
  return f;
}

void BM_AsfGraph(benchmark::State& state) {
  const LongFiles& f = longFiles(static_cast<int>(state.range(0)));
  if (!f.ok) return state.SkipWithError("ffmpeg and sox needed");
  for (auto _ : state) {
    const aktest::Played played = aktest::playFile(f.asf, kAsfSplitter, {adpcmtest::kAdpcmDecoder});
    if (!played.ok) return state.SkipWithError(played.error.c_str());
  }
}

void BM_PushedBlocks(benchmark::State& state) {
  const LongFiles& f = longFiles(static_cast<int>(state.range(0)));
  if (!f.ok) return state.SkipWithError("ffmpeg and sox needed");
  const std::vector<host::PushSample> samples = adpcmtest::pushSamples(f.wav, 32768);
  const CMediaType type = aktest::waveMediaType(f.wav.format);
  for (auto _ : state) {
    const aktest::PushedDecode d = aktest::decodeSamples(adpcmtest::kAdpcmDecoder, type, samples);
    if (!d.ok()) return state.SkipWithError("the decoder did not decode the blocks");
  }
}

void runTool(benchmark::State& state, const std::string& command) {
  for (auto _ : state)
    if (!aktest::run(command + " > /dev/null 2>&1")) return state.SkipWithError(command.c_str());
}

void BM_FfmpegAsf(benchmark::State& state) {
  const LongFiles& f = longFiles(static_cast<int>(state.range(0)));
  if (!f.ok) return state.SkipWithError("ffmpeg and sox needed");
  runTool(state, "ffmpeg -nostdin -v error -i '" + f.asf + "' -f s16le -");
}

void BM_SoxWav(benchmark::State& state) {
  const LongFiles& f = longFiles(static_cast<int>(state.range(0)));
  if (!f.ok) return state.SkipWithError("ffmpeg and sox needed");
  runTool(state, "sox '" + f.wav.path + "' -t raw -e signed -b 16 -");
}

void codecs(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("ima")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_AsfGraph)->Apply(codecs)->MeasureProcessCPUTime();
BENCHMARK(BM_PushedBlocks)->Apply(codecs)->MeasureProcessCPUTime();
BENCHMARK(BM_FfmpegAsf)->Apply(codecs);
BENCHMARK(BM_SoxWav)->Apply(codecs);

}  // namespace

BENCHMARK_MAIN();
