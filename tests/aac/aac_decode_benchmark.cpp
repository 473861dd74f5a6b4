// Decoding a long AAC file: through the whole graph (host source, AAC
// splitter, AAC decoder, renderer) in this process, through the akdecode
// tool, and through the faad and ffmpeg tools on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "decoders/aac/aac_decode_filter.h"
#include "host/testhost/graph.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "splitters/aac/aac_splitter.h"
#include "tests/aac/aac_test_support.h"

namespace {

const double kSeconds = 600;

struct LongFile {
  aktest::TempDir dir;
  std::string path;
  bool ok = false;
  LongFile() {
    path = dir.path("long.aac");
    ok = aktest::haveTools({"ffmpeg", "faad"}) &&
         aactest::makeAdts(aactest::stereoSource(44100, kSeconds), path);
  }
};

LongFile& longFile() {
  static LongFile file;
  return file;
}

bool decodeThroughGraph(const std::string& path, size_t* bytes) {
  host::CGraph* graph = host::CGraph::Create();
  host::CSourceFilter* source = host::CSourceFilter::CreateFromFile(path);
  HRESULT hr = S_OK;
  CUnknown* splitter = CAACSplitter::CreateInstance(nullptr, &hr);
  CUnknown* decoder = CAacDecodeFilter::CreateInstance(nullptr, &hr);
  splitter->NonDelegatingAddRef();
  decoder->NonDelegatingAddRef();
  IBaseFilter* splitterFilter = static_cast<CAACSplitter*>(splitter);
  IBaseFilter* decoderFilter = static_cast<CAacDecodeFilter*>(decoder);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  graph->AddFilter(source, L"source");
  graph->AddFilter(splitterFilter, L"splitter");
  graph->AddFilter(decoderFilter, L"decoder");
  graph->AddFilter(renderer, L"renderer");
  IPin* splitterIn = host::CGraph::findPin(splitterFilter, PINDIR_INPUT);
  bool ok = graph->connect(source->pin(), splitterIn) == S_OK;
  IPin* splitterOut = ok ? host::CGraph::findPin(splitterFilter, PINDIR_OUTPUT) : nullptr;
  IPin* decoderIn = nullptr;
  IPin* decoderOut = nullptr;
  decoderFilter->FindPin(L"In", &decoderIn);
  decoderFilter->FindPin(L"Out", &decoderOut);
  ok = ok && splitterOut && graph->connect(splitterOut, decoderIn) == S_OK &&
       graph->connect(decoderOut, renderer->pin()) == S_OK && graph->run() == S_OK &&
       graph->waitForCompletion(600000) == EC_COMPLETE;
  *bytes = ok ? renderer->pcm().size() : 0;
  graph->stop();
  for (IPin* pin : {splitterIn, splitterOut, decoderIn, decoderOut})
    if (pin) pin->Release();
  renderer->Release();
  decoder->NonDelegatingRelease();
  splitter->NonDelegatingRelease();
  source->Release();
  graph->NonDelegatingRelease();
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
