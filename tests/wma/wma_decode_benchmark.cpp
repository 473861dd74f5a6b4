// Decoding a long WMA stream: its packets through push source -> WMA
// decoder -> renderer writing a WAV file, in this process (the decoder
// object being the platform's stand-in), against the ffmpeg tool decoding
// the same file to a 16-bit PCM file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "decoders/wma/wma_decoder.h"
#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"
#include "tests/wma/wma_test_support.h"

namespace {

// Times two ways of decoding one generated 300-second WMA file to PCM on disk. Both benchmarks
// take the file from longStream, which encodes it and reads its packets on the first call, outside
// the timed loops. One pushes the packets through a fresh filter graph for each iteration, the
// other starts the ffmpeg tool. Each reports seconds of audio decoded per second of wall time, so
// the two rates compare directly.
const double kSeconds = 300;

struct LongStream {
  wmatest::WmaStream stream;
  std::vector<host::PushSample> samples;
  aktest::TempDir dir;
  bool ok = false;
  LongStream() {
    aktest::Signal signal;
    signal.seconds = kSeconds;
    stream.path = aktest::makeFixture(signal, "ffmpeg -v error -y -i {in} -c:a wmav2 -b:a 128k -f asf {out}",
                                      "wma");
    // The steps stop at the first failure, and samples are built only when all succeeded; the
    // benchmarks check ok before they use them.
    ok = !stream.path.empty() && wmatest::asfWaveFormat(aktest::readFile(stream.path), &stream.format) &&
         aktest::probePackets(stream.path, &stream.packets, 0, true);
    if (ok) samples = wmatest::pushSamples(stream);
  }
};

LongStream& longStream() {
  static LongStream s;
  return s;
}

void setAudioCounters(benchmark::State& state) {
  // kIsRate divides by the elapsed time: three iterations make 900 s of audio, so 1.5 s of running
  // time reports 600.
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Push source -> decoder -> renderer, the renderer writing the PCM to a WAV
// file as it arrives, as the ffmpeg tool writes its output.
bool decodeToFile(const LongStream& s, const std::string& output, unsigned long long* bytes) {
  host::CGraph* graph = host::CGraph::Create();
  host::CPushSource* source = host::CPushSource::Create(aktest::waveMediaType(s.stream.format));
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  renderer->setOutputFile(output);
  HRESULT hr = S_OK;
  CUnknown* decoderObject = CWmaDecoder::CreateInstance(nullptr, &hr);
  CWmaDecoder* decoder = static_cast<CWmaDecoder*>(decoderObject);
  // A CUnknown object starts with a count of zero. Without this reference, the graph's first
  // release could delete the decoder while it is still used here.
  decoder->NonDelegatingAddRef();
  graph->AddFilter(source, L"source");
  graph->AddFilter(decoder, L"decoder");
  graph->AddFilter(renderer, L"renderer");
  IPin* in = nullptr;
  IPin* out = nullptr;
  decoder->FindPin(L"In", &in);
  decoder->FindPin(L"Out", &out);
  bool ok = graph->connect(source->pin(), in) == S_OK && graph->connect(out, renderer->pin()) == S_OK &&
            graph->run() == S_OK;
  for (size_t i = 0; ok && i < s.samples.size(); ++i) ok = source->deliver(s.samples[i]) == S_OK;
  if (ok) {
    source->deliverEndOfStream();
    ok = graph->waitForCompletion(600000) == EC_COMPLETE;
  }
  graph->stop();
  // closeOutput stands first so that the file is closed even after a failed run, and before its
  // size is read.
  ok = renderer->closeOutput() && ok;
  std::error_code error;
  *bytes = static_cast<unsigned long long>(std::filesystem::file_size(output, error));
  in->Release();
  out->Release();
  source->Release();
  renderer->Release();
  decoder->NonDelegatingRelease();
  graph->NonDelegatingRelease();
  return ok;
}

void BM_WmaDecoder(benchmark::State& state) {
  LongStream& s = longStream();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the file");
  for (auto _ : state) {
    unsigned long long bytes = 0;
    // A plain WAV header takes 44 bytes, so a shorter file cannot hold a complete one.
    if (!decodeToFile(s, s.dir.path("decoder.wav"), &bytes) || bytes < 44)
      return state.SkipWithError("the decoder did not decode the file");
    benchmark::DoNotOptimize(bytes);
  }
  setAudioCounters(state);
}

void BM_FfmpegTool(benchmark::State& state) {
  LongStream& s = longStream();
  if (!s.ok) return state.SkipWithError("ffmpeg could not make the file");
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + s.stream.path + "' -f s16le '" +
                              s.dir.path("ffmpeg.raw") + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (!aktest::run(command)) return state.SkipWithError("ffmpeg failed");
  setAudioCounters(state);
}

// Real time is needed for a fair comparison, because the ffmpeg tool's work happens in a child
// process whose CPU time is not this process's own.
BENCHMARK(BM_WmaDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
