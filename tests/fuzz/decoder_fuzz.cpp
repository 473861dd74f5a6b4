// One decoder filter fed from the fuzzer's bytes.
#include "tests/fuzz/decoder_fuzz.h"

#include "framework/media_time.h"
#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "platform/com_ptr.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/input_layout.h"

namespace akfuzz {

namespace {

// Each sample lasts 20 ms of stream time.
const REFERENCE_TIME kSampleDuration = kUnitsPerSecond / 50;
// A sample's length is a 16-bit field, at most 65535, so the largest one still fits a buffer.
const LONG kSourceBufferSize = 0x10000;

IBaseFilter* makeFilter(LPFNNewCOMObject create) {
  HRESULT hr = S_OK;
  CUnknown* object = create(nullptr, &hr);
  if (!object) return nullptr;
  IBaseFilter* filter = nullptr;
  if (FAILED(hr) || FAILED(object->NonDelegatingQueryInterface(
                        IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
    // A base-class object starts with a count of zero, and the failed query added nothing. Raising
    // the count to one and dropping it again is what deletes the object.
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}

// Each record is a flag byte, a 16-bit length and that many bytes. A flush goes out before a new
// segment, and both before the sample of the same record.
void feed(host::CPushSource* source, FuzzInput& in) {
  REFERENCE_TIME time = 0;
  while (!in.empty()) {
    const uint8_t flags = in.u8();
    size_t length = 0;
    const uint8_t* bytes = in.take(in.le16(), &length);
    if (flags & kSampleFlush) {
      source->deliverBeginFlush();
      source->deliverEndFlush();
    }
    // The segment starts at this sample's time, since stream time keeps running across flushes and
    // segments.
    if (flags & kSampleNewSegment) source->deliverNewSegment(time, time + kUnitsPerSecond, 1.0);
    host::PushSample sample;
    sample.bytes.assign(bytes, bytes + length);
    sample.hasTime = !(flags & kSampleNoTime);
    sample.start = time;
    sample.stop = time + kSampleDuration;
    sample.syncPoint = (flags & kSampleSyncPoint) != 0;
    sample.discontinuity = (flags & kSampleDiscontinuity) != 0;
    sample.preroll = (flags & kSamplePreroll) != 0;
    // A splitter's pin ends its generation at the first failed delivery.
    if (source->deliver(sample) != S_OK) return;
    // Time advances for untimed samples too, so the third sample stands at 40 ms whether or not
    // the first two carried times.
    time += kSampleDuration;
  }
  source->deliverEndOfStream();
}

}  // namespace

int fuzzDecoder(const uint8_t* data, size_t size, const DecoderSpec& spec) {
  FuzzInput in(data, size);
  // The list must not be empty, as the modulo would divide by zero. With eight subtypes, byte 10
  // picks index 2.
  const GUID& subtype = spec.subtypes[in.u8() % spec.subtypes.size()];
  size_t formatLength = 0;
  const uint8_t* format = in.take(in.le16(), &formatLength);
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  // An empty format leaves the type without a format block, and the decoder still gets to judge
  // it.
  if (formatLength > 0 && !type.SetFormat(const_cast<BYTE*>(format), static_cast<ULONG>(formatLength)))
    return 0;

  host::CGraph* graph = host::CGraph::Create();
  {
    CComPtr<host::CPushSource> source;
    source.Attach(host::CPushSource::Create(type, 4, kSourceBufferSize));
    CComPtr<host::CRendererFilter> renderer;
    renderer.Attach(host::CRendererFilter::Create(true));
    CComPtr<IBaseFilter> decoder;
    decoder.Attach(makeFilter(spec.create));
    if (decoder) {
      graph->AddFilter(source, L"source");
      graph->AddFilter(decoder, L"decoder");
      graph->AddFilter(renderer, L"renderer");
      CComPtr<IPin> input, output;
      input.Attach(host::CGraph::findPin(decoder, PINDIR_INPUT));
      output.Attach(host::CGraph::findPin(decoder, PINDIR_OUTPUT));
      if (input && output && graph->connect(source->pin(), input) == S_OK &&
          graph->connect(output, renderer->pin()) == S_OK && graph->run() == S_OK)
        feed(source, in);
      // Reached after a refused connection or a failed run as well, so the graph is stopped on
      // every path that added filters.
      graph->stop();
    }
  }
  // The block above has closed, so the local filter and pin references are gone before the graph
  // itself is released.
  graph->NonDelegatingRelease();
  return 0;
}

}  // namespace akfuzz
