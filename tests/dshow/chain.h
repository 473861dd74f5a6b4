// A graph of push source -> filter under test -> renderer for the
// transform tests.
#pragma once

#include <gtest/gtest.h>

#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "tests/dshow/test_types.h"

struct Chain {
  // Adds and connects the three filters; `filter` carries one reference
  // that the chain takes over.
  Chain(CBaseFilter* filter, LONG sourceBuffers = 4, bool withSeeking = false)
      : graph(host::CGraph::Create()),
        source(host::CPushSource::Create(pcmType(), sourceBuffers, 4096,
                                         withSeeking)),
        middle(filter),
        renderer(host::CRendererFilter::Create()) {
    EXPECT_EQ(S_OK, graph->AddFilter(source, L"source"));
    EXPECT_EQ(S_OK, graph->AddFilter(middle, L"transform"));
    EXPECT_EQ(S_OK, graph->AddFilter(renderer, L"renderer"));
    connected = graph->connect(source->pin(), middle->GetPin(0)) == S_OK &&
                graph->connect(middle->GetPin(1), renderer->pin()) == S_OK;
  }
  ~Chain() {
    graph->stop();
    graph->Release();  // disconnects and releases the filters
    source->Release();
    middle->Release();
    renderer->Release();
  }

  host::PushSample sample(std::initializer_list<int> bytes, REFERENCE_TIME start,
                          REFERENCE_TIME stop) {
    host::PushSample s;
    s.bytes = bytesOf(bytes);
    s.start = start;
    s.stop = stop;
    return s;
  }

  host::CGraph* graph;
  host::CPushSource* source;
  CBaseFilter* middle;
  host::CRendererFilter* renderer;
  bool connected = false;
};
