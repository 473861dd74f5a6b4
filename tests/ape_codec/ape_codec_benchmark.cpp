// The codec library against the reference tools on a two-minute stereo
// 16-bit signal: decoding JMAC's stream at each level here and with
// ffmpeg, encoding at each level here and with JMAC. Counters give each
// stream's size against the PCM's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/ape/ape_compress.h"
#include "platform/ape/ape_decompress.h"
#include "tests/ape_codec/codec_test_support.h"
#include "tests/support/test_support.h"

namespace {

// The shared input of all benchmarks here: the PCM, its WAVE file for JMAC and one JMAC stream for
// each of the five levels.
struct Fixtures {
  aktest::TempDir dir;
  std::vector<uint8_t> pcm;
  std::string wav;
  bool ok = false;
  Fixtures() {
    wav = dir.path("long.wav");
    const std::string raw = dir.path("long.raw");
    // 120 s of sine in one channel and seeded noise in the other, 5,292,000 blocks or 21,168,000
    // bytes. The second ffmpeg call strips the WAVE header for our encoder, which takes bare
    // samples.
    ok = aktest::run("ffmpeg -v error -y -bitexact -f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 "
                     "-f lavfi -i anoisesrc=d=120:c=pink:r=44100:a=0.2:seed=5 -filter_complex "
                     "\"[0][1]amerge=inputs=2\" -c:a pcm_s16le " + wav +
                     " && ffmpeg -v error -y -i " + wav + " -f s16le " + raw);
    pcm = aktest::readFile(raw);
    // The loop condition includes ok, so a failed signal skips the encoding and a failed level
    // stops the ones after it.
    for (int level = 1; ok && level <= 5; ++level)
      ok = aktest::run("java -jar /usr/share/java/jmac.jar c" + std::to_string(level) + " " + wav + " " +
                       jmac(level) + " > /dev/null 2>&1");
  }
  std::string jmac(int level) const { return dir.path("jmac" + std::to_string(level) + ".ape"); }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void DecodeOurs(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (!f.ok) return state.SkipWithError("fixtures");
  // Read before the loop, so the timing covers decoding from memory and not the disk.
  const std::vector<uint8_t> stream = aktest::readFile(f.jmac(int(state.range(0))));
  for (auto _ : state) {
    apetest::Decoded out = apetest::decode(stream, 1024);
    // Only the size is compared, which catches a decode that stopped early at little cost to the
    // timing.
    if (out.pcm.size() != f.pcm.size()) state.SkipWithError("decode");
  }
}

void DecodeFfmpeg(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (!f.ok) return state.SkipWithError("fixtures");
  for (auto _ : state)
    aktest::run("ffmpeg -v error -y -i " + f.jmac(int(state.range(0))) + " -f s16le /dev/null");
}

void EncodeOurs(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (!f.ok) return state.SkipWithError("fixtures");
  size_t bytes = 0;
  // The benchmark's argument 1 to 5 becomes the library's level 1000 to 5000, matching the digit
  // given to JMAC.
  for (auto _ : state) bytes = apetest::encode(f.pcm, apetest::pcmFormat(2, 16, 44100), int(state.range(0)) * 1000).size();
  // Compressed size over PCM size: 0.5 would mean half the bytes, and lower is better.
  state.counters["ratio"] = double(bytes) / double(f.pcm.size());
}

void EncodeJmac(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (!f.ok) return state.SkipWithError("fixtures");
  const std::string out = f.dir.path("bench" + std::to_string(state.range(0)) + ".ape");
  // The previous output is removed first, so each iteration writes a new file. The removal is part
  // of the measured time.
  for (auto _ : state)
    aktest::run("rm -f " + out + " && java -jar /usr/share/java/jmac.jar c" + std::to_string(state.range(0)) + " " +
                f.wav + " " + out + " > /dev/null 2>&1");
  state.counters["ratio"] = double(aktest::readFile(out).size()) / double(f.pcm.size());
}

// DenseRange runs the benchmark once for each level from 1 to 5. The iteration counts are fixed,
// two for decoding and one for encoding, because a single pass already takes long.
BENCHMARK(DecodeOurs)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DecodeFfmpeg)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EncodeOurs)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EncodeJmac)->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
