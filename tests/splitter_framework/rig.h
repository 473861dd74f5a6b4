// A source, a scripted splitter and one probe sink per track, connected
// pin to pin without a graph, for the framework's streaming tests.
#pragma once

#include <memory>
#include <vector>

#include "host/testhost/source_filter.h"
#include "probe_sink.h"
#include "scripted_container.h"

namespace rig {

// Builds the smallest chain that can stream: a memory source, the splitter and its sinks, with the
// rig owning a reference to each. The bytes made here carry just the magic the container checks,
// padded to 64. The input must be connected before the outputs, because the output pins exist only
// after that.
inline std::vector<BYTE> scriptedBytes() {
  std::vector<BYTE> bytes = {'S', 'C', 'R', 'P'};
  bytes.resize(64, 0);
  return bytes;
}

struct Rig {
  explicit Rig(std::shared_ptr<scripted::Script> s,
               const std::vector<BYTE>& bytes = scriptedBytes())
      : script(std::move(s)) {
    source = host::CSourceFilter::CreateFromMemory(bytes);
    splitter = new scripted::CScriptedSplitter(script);
    splitter->AddRef();
  }

  ~Rig() {
    // A test that releases the splitter itself sets the pointer to null. Otherwise Stop comes
    // first, since pins refuse to disconnect while their filter is active.
    if (splitter) {
      splitter->Stop();
      disconnectAll();
      splitter->Release();
    }
    for (probe::CProbeSink* sink : sinks) sink->Release();
    source->Release();
  }

  // The input comes last: with two tracks, pins 0 and 1 are outputs and 2 is the input.
  IPin* input() { return splitter->GetPin(splitter->GetPinCount() - 1); }
  IPin* output(int n) { return splitter->GetPin(n); }

  HRESULT connectInput() { return source->pin()->Connect(input(), nullptr); }

  // Connects every output pin to a new probe sink.
  HRESULT connectOutputs() {
    const int outputs = splitter->GetPinCount() - 1;
    for (int i = 0; i < outputs; ++i) {
      probe::CProbeSink* sink = probe::CProbeSink::Create();
      // Stored before connecting, so the destructor releases the sink even if Connect fails.
      sinks.push_back(sink);
      HRESULT hr = output(i)->Connect(sink->pin(), nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT connect() {
    HRESULT hr = connectInput();
    return FAILED(hr) ? hr : connectOutputs();
  }

  void disconnectAll() {
    for (int i = 0; i + 1 < splitter->GetPinCount(); ++i) {
      IPin* pin = output(i);
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        // With no graph to do it, each side must be disconnected separately.
        peer->Disconnect();
        peer->Release();
        pin->Disconnect();
      }
    }
    source->pin()->Disconnect();
    input()->Disconnect();
  }

  std::shared_ptr<scripted::Script> script;
  host::CSourceFilter* source;
  scripted::CScriptedSplitter* splitter;
  std::vector<probe::CProbeSink*> sinks;
};

}  // namespace rig
