// The splitter framework's cost per packet through the whole path: the
// host's source, a scripted splitter that makes packets from memory, one
// output pin and its delivery thread, and the host's renderer.
#include <benchmark/benchmark.h>

#include <thread>

#include "host/testhost/renderer_filter.h"
#include "platform/pacing.h"
#include "rig.h"

namespace {

const REFERENCE_TIME kPacket = 10000;  // 1 ms
const int kPackets = 20000;

// Pacing yields instead of sleeping, so that the figure is the framework's
// work and not the timer's granularity.
void yieldInstead(DWORD) { std::this_thread::yield(); }

void BM_PacketsSourceToRenderer(benchmark::State& state) {
  platform::PacingSleepHook previous = platform::SetPacingSleepHook(yieldInstead);
  auto script = std::make_shared<scripted::Script>();
  script->tracks.resize(1);
  script->packetDuration = kPacket;
  script->duration = kPacket * kPackets;
  script->packetSize = static_cast<int>(state.range(0));
  rig::Rig r(script);
  if (FAILED(r.connectInput())) {
    state.SkipWithError("connect");
    return;
  }
  host::CRendererFilter* renderer = host::CRendererFilter::Create(true);
  if (FAILED(r.output(0)->Connect(renderer->pin(), nullptr))) {
    state.SkipWithError("connect renderer");
    return;
  }
  renderer->Pause();
  r.splitter->Pause();
  int ends = 0;
  auto waitForEnd = [&] {
    ++ends;
    while (renderer->endOfStreams() < ends) std::this_thread::yield();
  };
  waitForEnd();
  for (auto _ : state) {
    LONGLONG current = 0;
    // A stop change forces the seek even at the same position.
    LONGLONG stop = kPacket * kPackets + (ends % 2);
    r.splitter->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                             AM_SEEKING_AbsolutePositioning);
    waitForEnd();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  r.splitter->Stop();
  renderer->Stop();
  r.output(0)->Disconnect();
  renderer->pin()->Disconnect();
  renderer->Release();
  platform::SetPacingSleepHook(previous);
}

BENCHMARK(BM_PacketsSourceToRenderer)->Arg(64)->Arg(4096)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
