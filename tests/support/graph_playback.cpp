// Playback through a graph of the host's filters and the server's.
#include "tests/support/graph_playback.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dshow/mmreg.h"

namespace aktest {

// Plays media through a graph of host source, splitter, optional decoders and one renderer per
// splitter output pin, and copies out what the renderers received. play() sets the order: connect
// the source, connect the outputs, read the duration, seek if asked, run to the end, then collect
// each stream. The splitter's output pins are listed only after its input is connected.
// decodeSamples() leaves out the splitter and pushes ready samples into a single decoder from the
// calling thread. Both roads gather their results through receivedBy().
IBaseFilter* makeFilter(const FilterMaker& maker) {
  if (!maker.create) return nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = maker.create(nullptr, &hr);
  if (!object) return nullptr;
  IBaseFilter* filter = nullptr;
  // The object starts with a reference count of zero, so the reference this query adds is the only
  // one. It passes to the caller, which is why callers use Attach.
  if (FAILED(hr) ||
      FAILED(object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                 reinterpret_cast<void**>(&filter))) ||
      !filter) {
    // Nothing holds it yet: one reference and its release destroy it.
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}

// An index past the last sample throws std::out_of_range from at(), while a range outside the
// bytes gives an empty result.
Bytes PlayedStream::sampleBytes(size_t i) const {
  const host::ReceivedSample& s = samples.at(i);
  // The offset is tested first so that the subtraction cannot wrap. With 100 bytes held, offset 90
  // and length 20 fail because 20 exceeds the remaining 10.
  if (s.offset > bytes.size() || static_cast<size_t>(s.length) > bytes.size() - s.offset)
    return Bytes();
  return Bytes(
      bytes.begin() + static_cast<std::ptrdiff_t>(s.offset),
      bytes.begin() + static_cast<std::ptrdiff_t>(s.offset + static_cast<size_t>(s.length)));
}

std::wstring pinName(IPin* pin) {
  PIN_INFO info;
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return std::wstring();
  // QueryPinInfo adds a reference to the filter it reports, which would keep the filter alive if
  // it were not released here.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

CMediaType waveMediaType(const std::vector<BYTE>& format) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  WAVEFORMATEX w = {};
  // A block shorter than a WAVEFORMATEX leaves the header zeroed, so the subtype is built from tag
  // 0, yet the block is still attached as it is.
  if (format.size() >= sizeof(w)) std::memcpy(&w, format.data(), sizeof(w));
  const GUID subtype = FOURCCMap(w.wFormatTag);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetFormat(const_cast<BYTE*>(format.data()), static_cast<ULONG>(format.size()));
  // In the base classes a sample size of zero marks the samples as variable in size.
  type.SetSampleSize(w.nBlockAlign);
  return type;
}

// Reads the header fields whatever the format tag is, so true does not mean the data is PCM. On
// false *pcm is left untouched.
bool pcmLayoutOf(const std::vector<BYTE>& format, Pcm* pcm) {
  if (format.size() < sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, format.data(), sizeof(wfx));
  pcm->channels = wfx.nChannels;
  pcm->sampleRate = static_cast<int>(wfx.nSamplesPerSec);
  pcm->bits = wfx.wBitsPerSample;
  pcm->channelMask = 0;
  // Only the extensible form carries a speaker mask, and the length is checked too because the tag
  // alone does not prove the longer structure is there.
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format.data(), sizeof(ext));
    pcm->channelMask = ext.dwChannelMask;
  }
  return true;
}

namespace {

// Takes a snapshot of the pins, each held by a reference, so that connecting them later does not
// disturb the enumeration.
std::vector<CComPtr<IPin>> outputPinsOf(IBaseFilter* filter) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> pinEnum;
  if (FAILED(filter->EnumPins(&pinEnum)) || !pinEnum) return pins;
  for (;;) {
    CComPtr<IPin> pin;
    if (pinEnum->Next(1, &pin, nullptr) != S_OK) break;
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
      pins.push_back(pin);
  }
  return pins;
}

// The first unconnected pin of the direction.
CComPtr<IPin> freePin(IBaseFilter* filter, PIN_DIRECTION direction) {
  CComPtr<IPin> pin;
  // Attach adopts the reference findPin returns without adding one. The result is null when no pin
  // is free, so callers test it.
  pin.Attach(host::CGraph::findPin(filter, direction));
  return pin;
}

// On failure *type keeps its default value. connectOutputs() ignores the result, and such a pin is
// then treated as not PCM.
bool firstMediaType(IPin* pin, CMediaType* type) {
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* first = nullptr;
  if (types->Next(1, &first, nullptr) != S_OK || !first) return false;
  *type = *first;
  // The assignment above made a deep copy, so the enumerator's structure and its format block can
  // both be freed.
  DeleteMediaType(first);
  return true;
}

bool isPcm(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio)) return false;
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM)) return true;
  // A type with another subtype still counts as PCM when its wave header says so. The pointer and
  // size are checked before the header is read.
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || !type.pbFormat ||
      type.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, type.pbFormat, sizeof(wfx));
  return wfx.wFormatTag == WAVE_FORMAT_PCM;
}

// What the renderer holds, with its PCM when its format is PCM.
PlayedStream receivedBy(host::CRendererFilter* renderer, const std::string& decoder,
                        const CMediaType& offered) {
  PlayedStream out;
  out.decoder = decoder;
  out.offered = offered;
  out.format = renderer->waveFormat();
  out.bytes = renderer->pcm();
  out.samples = renderer->samples();
  out.segments = renderer->newSegments();
  out.endOfStreams = renderer->endOfStreams();
  Pcm layout;
  if (pcmLayoutOf(out.format, &layout))
    pcmFromBytes(out.bytes, layout.bits, layout.channels, layout.sampleRate, &out.pcm);
  // Set last because pcmFromBytes is given no mask.
  out.pcm.channelMask = layout.channelMask;
  return out;
}

CComPtr<IMediaSeeking> seekingOf(IBaseFilter* filter) {
  CComPtr<IMediaSeeking> seeking;
  // Leaves the pointer null on failure, so callers can test it alone.
  if (FAILED(seeking.QueryFrom(filter, IID_IMediaSeeking))) seeking.Release();
  return seeking;
}

}  // namespace

GraphPlayback::GraphPlayback(const std::string& path, const FilterMaker& splitter,
                             const SourceSetup& setup)
    : m_graph(host::CGraph::Create()), m_source(path, setup) {
  addSplitter(splitter);
}

GraphPlayback::GraphPlayback(const Bytes& bytes, const FilterMaker& splitter,
                             const SourceSetup& setup)
    : m_graph(host::CGraph::Create()), m_source(bytes, setup) {
  addSplitter(splitter);
}

void GraphPlayback::addSplitter(const FilterMaker& splitter) {
  // Without a source m_splitter stays null, ok() is false, and the connect methods give up early.
  if (!m_source.ok()) return;
  m_graph->AddFilter(m_source.filter(), L"source");
  m_splitter.Attach(makeFilter(splitter));
  if (m_splitter) m_graph->AddFilter(m_splitter, L"splitter");
}

GraphPlayback::~GraphPlayback() {
  // Streaming stops before anything is released. The pins, decoders, renderers and splitter go
  // next, and the graph's own reference goes last.
  m_graph->stop();
  if (m_source.filter()) m_source.filter()->stopDownloadThread();
  m_streams.clear();
  m_splitter.Release();
  // The graph releases the filters it holds.
  m_graph->NonDelegatingRelease();
}

HRESULT GraphPlayback::connectSource() {
  if (!ok()) return E_FAIL;
  const CComPtr<IPin> input = freePin(m_splitter, PINDIR_INPUT);
  if (!input) return E_FAIL;
  return m_graph->connect(m_source.filter()->pin(), input);
}

// Tries the decoders in the order given and keeps the first that connects on both sides. A
// candidate that fails is undone completely before the next one is tried.
bool GraphPlayback::connectStream(Stream* stream, const std::vector<FilterMaker>& decoders) {
  const bool capture = decoders.empty();
  stream->renderer.Attach(host::CRendererFilter::Create(capture));
  // Names are unique in a graph: each stream's filters carry its number.
  const std::wstring number = std::to_wstring(m_streams.size());
  // connectOutputs() has already appended this stream, so numbering starts at 1: the first pin
  // gets "renderer 1" and "decoder 1".
  m_graph->AddFilter(stream->renderer, (L"renderer " + number).c_str());
  if (capture || isPcm(stream->offered))
    return m_graph->connect(stream->pin, stream->renderer->pin()) == S_OK;
  for (const FilterMaker& maker : decoders) {
    CComPtr<IBaseFilter> decoder;
    decoder.Attach(makeFilter(maker));
    if (!decoder) continue;
    m_graph->AddFilter(decoder, (L"decoder " + number).c_str());
    const CComPtr<IPin> input = freePin(decoder, PINDIR_INPUT);
    if (input && m_graph->connect(stream->pin, input) == S_OK) {
      const CComPtr<IPin> output = freePin(decoder, PINDIR_OUTPUT);
      if (output && m_graph->connect(output, stream->renderer->pin()) == S_OK) {
        stream->decoder = decoder;
        stream->decoderName = maker.name;
        return true;
      }
      // Disconnect acts on one pin only, so both ends are named. Otherwise the splitter pin would
      // still count as connected when the next decoder is tried.
      m_graph->Disconnect(stream->pin);
      m_graph->Disconnect(input);
    }
    // Also frees the name "decoder N" for the next candidate.
    m_graph->RemoveFilter(decoder);
  }
  return false;
}

bool GraphPlayback::connectOutputs(const std::vector<FilterMaker>& decoders, std::string* error) {
  if (!ok()) {
    if (error) *error = "no source or splitter";
    return false;
  }
  const std::vector<CComPtr<IPin>> pins = outputPinsOf(m_splitter);
  if (pins.empty()) {
    if (error) *error = "the splitter offers no output pin";
    return false;
  }
  bool all = true;
  for (const CComPtr<IPin>& pin : pins) {
    m_streams.push_back(Stream());
    // The reference holds through this pass because m_streams grows only at the start of the next
    // one.
    Stream& stream = m_streams.back();
    stream.pin = pin;
    firstMediaType(pin, &stream.offered);
    if (!connectStream(&stream, decoders)) {
      // Only the first failure is reported, as `all` is still true then, but the remaining pins
      // are still tried.
      if (error && all)
        *error = "output pin " + std::to_string(m_streams.size()) + " connects to no decoder";
      all = false;
    }
  }
  return all;
}

bool GraphPlayback::seek(REFERENCE_TIME time) {
  const CComPtr<IMediaSeeking> seeking = seekingOf(m_splitter);
  // Times are in units of 100 ns, so 20000000 is 2 seconds.
  return seeking && SUCCEEDED(seeking->SetPositions(&time, AM_SEEKING_AbsolutePositioning, nullptr,
                                                    AM_SEEKING_NoPositioning));
}

LONGLONG GraphPlayback::duration() {
  const CComPtr<IMediaSeeking> seeking = seekingOf(m_splitter);
  LONGLONG d = -1;
  // A failing call may have written to d, so -1 is put back.
  if (seeking && FAILED(seeking->GetDuration(&d))) d = -1;
  return d;
}

bool GraphPlayback::playToEnd(DWORD timeoutMs) {
  // A run that does not answer S_OK is not waited for, and a timeout or any event other than
  // EC_COMPLETE counts as failure.
  return m_graph->run() == S_OK && m_graph->waitForCompletion(timeoutMs) == EC_COMPLETE;
}

PlayedStream GraphPlayback::stream(size_t i) const {
  const Stream& s = m_streams.at(i);
  return receivedBy(s.renderer, s.decoderName, s.offered);
}

namespace {

Played play(GraphPlayback& playback, const std::vector<FilterMaker>& decoders,
            const PlayOptions& options) {
  Played played;
  if (!playback.ok()) {
    played.error = "the source or the splitter could not be made";
    return played;
  }
  const HRESULT connected = playback.connectSource();
  // Any answer but S_OK is a refusal, including other success codes.
  if (connected != S_OK) {
    played.error = "the splitter refuses the source (" + std::to_string(connected) + ")";
    return played;
  }
  if (!playback.connectOutputs(decoders, &played.error)) return played;
  played.duration = playback.duration();
  if (options.seek && !playback.seek(options.seekTime)) {
    played.error = "the splitter refuses the seek";
    return played;
  }
  const bool ended = playback.playToEnd(options.timeoutMs);
  // Streams are collected even when playback did not complete, so a failing test can look at the
  // partial output.
  for (size_t i = 0; i < playback.streamCount(); ++i) played.streams.push_back(playback.stream(i));
  if (!ended) {
    played.error = "playback did not complete";
    return played;
  }
  played.ok = true;
  return played;
}

}  // namespace

Played playFile(const std::string& path, const FilterMaker& splitter,
                const std::vector<FilterMaker>& decoders, const PlayOptions& options) {
  GraphPlayback playback(path, splitter, options.source);
  return play(playback, decoders, options);
}

Played playBytes(const Bytes& bytes, const FilterMaker& splitter,
                 const std::vector<FilterMaker>& decoders, const PlayOptions& options) {
  GraphPlayback playback(bytes, splitter, options.source);
  return play(playback, decoders, options);
}

int PushedDecode::countEvents(LONG code) const {
  int n = 0;
  for (const host::GraphEvent& e : events)
    if (e.code == code) ++n;
  return n;
}

PushedDecode decodeSamples(const FilterMaker& decoder, const CMediaType& type,
                           const std::vector<host::PushSample>& samples,
                           const PushOptions& options) {
  PushedDecode result;
  host::CGraph* graph = host::CGraph::Create();
  {
    // This scope releases the filters and pins before the graph's last reference goes.
    CComPtr<host::CPushSource> source;
    source.Attach(host::CPushSource::Create(type, options.buffers, options.bufferSize));
    CComPtr<host::CRendererFilter> renderer;
    renderer.Attach(host::CRendererFilter::Create(options.acceptAnything));
    CComPtr<IBaseFilter> filter;
    filter.Attach(makeFilter(decoder));
    graph->AddFilter(source, L"source");
    graph->AddFilter(renderer, L"renderer");
    CComPtr<IPin> input, output;
    if (filter) {
      graph->AddFilter(filter, L"decoder");
      input = freePin(filter, PINDIR_INPUT);
      output = freePin(filter, PINDIR_OUTPUT);
    }
    // The chain stops at the first failure. A decoder that could not be made leaves both pins null
    // and ends here as not connected. The input is connected first because a decoder usually
    // derives its output types from it.
    result.connected = input && output && graph->connect(source->pin(), input) == S_OK &&
                       graph->connect(output, renderer->pin()) == S_OK && graph->run() == S_OK;
    if (result.connected) {
      result.delivered = true;
      for (size_t i = 0; i < samples.size(); ++i) {
        const std::vector<size_t>& segments = options.newSegmentBefore;
        // The entries are indices into samples, so 0 puts a new segment ahead of the very first
        // one.
        if (std::find(segments.begin(), segments.end(), i) != segments.end())
          source->deliverNewSegment(0, std::numeric_limits<REFERENCE_TIME>::max(), 1.0);
        // A refused sample is recorded, but the later samples and the end of stream are still
        // delivered.
        if (FAILED(source->deliver(samples[i]))) result.delivered = false;
      }
      // Must come before the wait, since the renderer completes only on end of stream.
      source->deliverEndOfStream();
      result.completion = graph->waitForCompletion(options.timeoutMs);
      result.out = receivedBy(renderer, decoder.name, type);
      result.events = graph->events();
    }
    graph->stop();
  }
  graph->NonDelegatingRelease();
  return result;
}

std::vector<host::PushSample> pushSamplesOf(const MediaPacketList& packets) {
  std::vector<host::PushSample> samples;
  for (const MediaPacketPtr& p : packets) {
    host::PushSample s;
    s.bytes = packetBytes(*p);
    s.start = p->m_start;
    s.stop = p->m_stop;
    s.syncPoint = p->m_syncPoint;
    s.discontinuity = p->m_discontinuity;
    samples.push_back(std::move(s));
  }
  return samples;
}

bool playToWavFile(const std::string& path, const FilterMaker& splitter,
                   const std::vector<FilterMaker>& decoders, const std::string& output,
                   DWORD timeoutMs) {
  GraphPlayback playback(path, splitter);
  if (playback.connectSource() != S_OK || !playback.connectOutputs(decoders)) return false;
  // Stream 0 exists because connectOutputs() fails when there are no pins. Other streams play too,
  // but are not written.
  host::CRendererFilter* renderer = playback.renderer(0);
  // Set before the run so that the file gets the samples from the first one on.
  renderer->setOutputFile(output);
  const bool played = playback.playToEnd(timeoutMs);
  playback.graph()->stop();
  // closeOutput() stands first so that the file is closed even when playback failed.
  return renderer->closeOutput() && played;
}

}  // namespace aktest
