// RealMedia on ten-minute files: through the whole graph (host source,
// RealMedia splitter, decoder, renderer) against ffmpeg's decode of the same
// file, and the container alone against ffmpeg's stream copy.
//   realmedia_benchmark [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <string>

#include "decoders/aac/aac_decode_filter.h"
#include "decoders/realaudio/realaudio_decoder.h"
#include "framework/class_list.h"
#include "splitters/realmedia/realmedia_container.h"
#include "splitters/realmedia/realmedia_splitter.h"
#include "tests/realmedia/rm_files.h"
#include "tests/support/container_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/support/test_support.h"

namespace {

// Times RealMedia work at two depths, whole playback to a WAV file and reading the container
// alone, each paired with an ffmpeg command on the same material. Input files are made on first
// use and kept in function-local statics, so encoding happens before the timed loop and once per
// process. A maker that fails hands on an empty path, and the benchmarks that need it report an
// error instead of a time.
const double kSeconds = 600;
const aktest::FilterMaker kSplitter{classInfo(kRealMediaSplitterRow).text,
                                  CRealMediaSplitter::CreateInstance};
const aktest::FilterMaker kAacDecoder{classInfo(kAACDecoderRow).text,
                                  CAacDecodeFilter::CreateInstance};
const aktest::FilterMaker kRealAudioDecoder{classInfo(kRealAudioDecoderRow).text,
                                  CRealAudioDecoder::CreateInstance};

std::string written(const rmtest::Bytes& bytes, const std::string& name) {
  const std::string path = aktest::fixtureDirectory() + "/rm-bench-" +
                           aktest::hashHex(bytes.data(), bytes.size()) + "-" + name;
  // Only sizes are compared, since the name already carries a hash of the contents. A file of
  // another length is written again, and an empty path tells the caller that writing failed.
  if (aktest::readFile(path).size() != bytes.size() && !aktest::writeFile(path, bytes)) return "";
  return path;
}

// 14.4 as ffmpeg writes it ("lpcJ", for ffmpeg) and as a real file has it.
struct LpcFiles {
  std::string ffmpegs, realistic;
};
const LpcFiles& lpcFiles() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static keeps those calls from encoding ten minutes of sound again.
  static LpcFiles files = [] {
    LpcFiles f;
    aktest::Signal signal;
    signal.sampleRate = 8000;
    signal.channels = 1;
    signal.seconds = kSeconds;
    f.ffmpegs =
        aktest::makeFixture(signal, "ffmpeg -v error -y -i {in} -c:a real_144 -f rm {out}", "rm");
    // Both paths stay empty here, while a failure in the patching below leaves only realistic
    // empty, so the ffmpeg benchmarks can still run.
    if (f.ffmpegs.empty()) return f;
    rmtest::Bytes bytes = aktest::readFile(f.ffmpegs);
    if (rmtest::makeLpcRealistic(&bytes)) f.realistic = written(bytes, "lpc.rm");
    return f;
  }();
  return files;
}

const std::string& ac3File() {
  static std::string path = [] {
    aktest::Signal signal;
    signal.sampleRate = 48000;
    signal.seconds = kSeconds;
    return aktest::makeFixture(signal, "ffmpeg -v error -y -i {in} -c:a ac3 -b:a 192k -f rm {out}",
                               "rm");
  }();
  return path;
}

const std::string& aacFile() {
  static std::string path = [] {
    aktest::Signal signal;
    signal.seconds = kSeconds;
    // ffmpeg only supplies the encoded AAC here; the RealMedia file around it comes from
    // buildAacRealMedia.
    const std::string adts = aktest::makeFixture(
        signal, "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}", "aac");
    rmtest::AacRealMedia built;
    if (adts.empty() || !rmtest::buildAacRealMedia(aktest::readFile(adts), &built))
      return std::string();
    return written(built.file, "aac.rm");
  }();
  return path;
}

void playThroughGraph(benchmark::State& state, const std::string& file,
                      const aktest::FilterMaker& decoder) {
  if (file.empty()) return state.SkipWithError("no fixture");
  for (auto _ : state) {
    // Made anew in each pass, so its set-up and the writing of the WAV file are part of the
    // measured time.
    aktest::TempDir dir;
    if (!aktest::playToWavFile(file, kSplitter, {decoder}, dir.path("out.wav")))
      return state.SkipWithError("did not play");
  }
}

void demux(benchmark::State& state, const std::string& file) {
  if (file.empty()) return state.SkipWithError("no fixture");
  for (auto _ : state) {
    // A new container for each pass, so opening is timed too and no index or position carries over
    // from the pass before.
    aktest::ContainerUnderTest<CRealMediaContainer> container(file);
    // SkipWithError only marks the run as failed; a ranged loop has to be left explicitly.
    if (!container->open()) return state.SkipWithError("does not open");
    container->seek(0);
    size_t bytes = 0;
    for (const MediaPacketPtr& packet : aktest::readAllPackets(*container))
      bytes += static_cast<size_t>(packet->m_data.m_size);
    benchmark::DoNotOptimize(bytes);
  }
}

void runTool(benchmark::State& state, const std::string& file, const std::string& arguments) {
  if (file.empty()) return state.SkipWithError("no fixture");
  // Standard output is discarded, so no file is written as in the graph benchmarks, and each pass
  // includes starting ffmpeg.
  const std::string command =
      "ffmpeg -v error -y -i " + file + " " + arguments + " > /dev/null 2>&1";
  for (auto _ : state)
    if (!aktest::run(command)) return state.SkipWithError(command.c_str());
}

void BM_LpcGraph(benchmark::State& s) {
  playThroughGraph(s, lpcFiles().realistic, kRealAudioDecoder);
}
void BM_LpcFfmpeg(benchmark::State& s) { runTool(s, lpcFiles().ffmpegs, "-f wav -"); }
void BM_AacGraph(benchmark::State& s) { playThroughGraph(s, aacFile(), kAacDecoder); }
void BM_AacFfmpeg(benchmark::State& s) { runTool(s, aacFile(), "-f wav -"); }
void BM_LpcDemux(benchmark::State& s) { demux(s, lpcFiles().realistic); }
// Stream copy into the null muxer reads the packets without decoding them, which makes it the
// counterpart of demux().
void BM_LpcFfmpegCopy(benchmark::State& s) { runTool(s, lpcFiles().ffmpegs, "-c copy -f null -"); }
void BM_Ac3Demux(benchmark::State& s) { demux(s, ac3File()); }
void BM_Ac3FfmpegCopy(benchmark::State& s) { runTool(s, ac3File(), "-c copy -f null -"); }
void BM_AacDemux(benchmark::State& s) { demux(s, aacFile()); }
void BM_AacFfmpegCopy(benchmark::State& s) { runTool(s, aacFile(), "-c copy -f null -"); }

// Wall time is used because the ffmpeg rows do their work in a child process, whose CPU time does
// not show in this process's own.
BENCHMARK(BM_LpcGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LpcFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AacGraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AacFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LpcDemux)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LpcFfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ac3Demux)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ac3FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AacDemux)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AacFfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
