// Playing a file through a graph of the server's filters as akdecode does:
// the host's source, a splitter, for each output pin carrying compressed
// audio the first decoder that connects, and a renderer per pin; or each
// pin straight into a renderer that takes anything, to capture the
// packets a splitter delivers. The PCM, its format and the sample times
// come back per stream.
//
//   const aktest::FilterMaker splitter{"AACSplitter", CAACSplitter::CreateInstance};
//   const aktest::FilterMaker decoder{"AACDecoder", CAacDecodeFilter::CreateInstance};
//   aktest::PlayOptions options;
//   options.seekTime = 20000000;   options.seek = true;       // optional
//   const aktest::Played played = aktest::playFile(path, splitter, {decoder}, options);
//   ASSERT_TRUE(played.ok) << played.error;
//   played.streams[0].pcm; played.streams[0].samples[0].start;
//
//   // Packets: no decoders, each pin into a renderer that takes anything.
//   const aktest::Played packets = aktest::playFile(path, splitter, {}, options);
//   packets.streams[0].sampleBytes(0);
#pragma once

#include <string>
#include <vector>

#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "platform/baseclasses/streams.h"
#include "platform/com_ptr.h"
#include "tests/support/container_harness.h"
#include "tests/support/pcm.h"

namespace aktest {

// A filter class: its name for messages and its create function.
struct FilterMaker {
  std::string name;
  LPFNNewCOMObject create = nullptr;
};
// A new filter of the class with one reference on IBaseFilter; NULL when
// it cannot be made.
IBaseFilter* makeFilter(const FilterMaker& maker);

// An object of class T made by T::CreateInstance and held by one
// reference, for calling its own methods: Created<CAacDecodeFilter> d;
// d->CheckInputType(&type).
template <class T>
class Created {
 public:
  Created() {
    HRESULT hr = E_FAIL;
    m_object = static_cast<T*>(T::CreateInstance(nullptr, &hr));
    m_result = hr;
    if (m_object) m_object->NonDelegatingAddRef();
  }
  ~Created() {
    if (m_object) m_object->NonDelegatingRelease();
  }
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  // What CreateInstance answered in its HRESULT.
  HRESULT result() const { return m_result; }

 private:
  T* m_object = nullptr;
  HRESULT m_result = E_FAIL;
};

// What one renderer received.
struct PlayedStream {
  std::string decoder;       // the decoder's name; empty when none
  CMediaType offered;        // the splitter pin's first media type
  std::vector<BYTE> format;  // the renderer's connected format block
  Pcm pcm;                   // the PCM, when the format is PCM
  Bytes bytes;               // every byte received, in order
  std::vector<host::ReceivedSample> samples;
  std::vector<host::NewSegmentCall> segments;
  int endOfStreams = 0;

  // The bytes of the i-th sample received.
  Bytes sampleBytes(size_t i) const;
};

struct Played {
  bool ok = false;
  std::string error;
  LONGLONG duration = -1;  // the splitter's IMediaSeeking duration
  std::vector<PlayedStream> streams;
};

// A graph assembled step by step, for tests that look between the steps.
// It holds a reference on everything it made and stops the graph first
// when it goes.
class GraphPlayback {
 public:
  GraphPlayback(const std::string& path, const FilterMaker& splitter,
                const SourceSetup& setup = SourceSetup());
  GraphPlayback(const Bytes& bytes, const FilterMaker& splitter,
                const SourceSetup& setup = SourceSetup());
  ~GraphPlayback();
  GraphPlayback(const GraphPlayback&) = delete;
  GraphPlayback& operator=(const GraphPlayback&) = delete;

  // The source and the splitter were made.
  bool ok() const { return m_source.ok() && m_splitter; }
  HRESULT connectSource();
  // Every output pin: PCM straight into a renderer; other types through
  // the first of `decoders` that connects both ways; with no decoders,
  // every pin straight into a renderer that takes anything. False with
  // *error set when a pin stays unconnected.
  bool connectOutputs(const std::vector<FilterMaker>& decoders, std::string* error = nullptr);
  // IMediaSeeking::SetPositions on the splitter, absolute, stop unchanged.
  bool seek(REFERENCE_TIME time);
  // The splitter's duration; -1 when it does not answer.
  LONGLONG duration();
  // Runs the graph and waits for every renderer's end of stream.
  bool playToEnd(DWORD timeoutMs = 60000);

  host::CGraph* graph() const { return m_graph; }
  host::CSourceFilter* source() const { return m_source.filter(); }
  IBaseFilter* splitter() const { return m_splitter; }
  size_t streamCount() const { return m_streams.size(); }
  // Borrowed; valid while this object lives.
  IPin* splitterPin(size_t i) const { return m_streams[i].pin; }
  host::CRendererFilter* renderer(size_t i) const { return m_streams[i].renderer; }
  // What stream i's renderer received so far.
  PlayedStream stream(size_t i) const;

 private:
  struct Stream {
    CComPtr<IPin> pin;
    CComPtr<IBaseFilter> decoder;
    std::string decoderName;
    CComPtr<host::CRendererFilter> renderer;
    CMediaType offered;
  };
  void addSplitter(const FilterMaker& splitter);
  bool connectStream(Stream* stream, const std::vector<FilterMaker>& decoders);

  host::CGraph* m_graph;
  ByteSource m_source;
  CComPtr<IBaseFilter> m_splitter;
  std::vector<Stream> m_streams;
};

struct PlayOptions {
  bool seek = false;
  REFERENCE_TIME seekTime = 0;
  SourceSetup source;
  DWORD timeoutMs = 60000;
};

// The whole road in one call: connect, seek when asked, play to the end.
Played playFile(const std::string& path, const FilterMaker& splitter,
                const std::vector<FilterMaker>& decoders,
                const PlayOptions& options = PlayOptions());
Played playBytes(const Bytes& bytes, const FilterMaker& splitter,
                 const std::vector<FilterMaker>& decoders,
                 const PlayOptions& options = PlayOptions());

// Plays the file's first stream into a WAV file at `output`, as akdecode
// does (for benchmarks: nothing is kept in memory); true when the graph
// connected, played to its end and the file was written.
bool playToWavFile(const std::string& path, const FilterMaker& splitter,
                   const std::vector<FilterMaker>& decoders, const std::string& output,
                   DWORD timeoutMs = 600000);

// A decoder fed by the host's push source on the caller's thread, as a
// splitter's pin would feed it: push source -> decoder -> renderer.
//
//   const MediaPacketList packets = aktest::readAllPackets(*container);
//   const aktest::PushedDecode d = aktest::decodeSamples(
//       decoder, type, aktest::pushSamplesOf(packets));
//   ASSERT_TRUE(d.ok());  d.out.pcm; d.countEvents(EC_QUALITY_CHANGE);
struct PushOptions {
  // The renderer takes any type (a decoder that may offer odd ones).
  bool acceptAnything = false;
  DWORD timeoutMs = 10000;
  LONG buffers = 4;
  LONG bufferSize = 65536;
  // A new segment (0 to the end, rate 1) goes ahead of these samples.
  std::vector<size_t> newSegmentBefore;
};
struct PushedDecode {
  bool connected = false;  // both connections made and the graph runs
  bool delivered = false;  // every sample was taken
  LONG completion = 0;     // waitForCompletion's answer
  PlayedStream out;
  std::vector<host::GraphEvent> events;

  bool ok() const { return connected && delivered && completion == EC_COMPLETE; }
  int countEvents(LONG code) const;
};
// Delivers the samples and end of stream, then collects what came out.
PushedDecode decodeSamples(const FilterMaker& decoder, const CMediaType& type,
                           const std::vector<host::PushSample>& samples,
                           const PushOptions& options = PushOptions());
// Container packets as push-source samples: bytes, times and flags.
std::vector<host::PushSample> pushSamplesOf(const MediaPacketList& packets);

// The pin's name (QueryPinInfo), empty when it answers none.
std::wstring pinName(IPin* pin);

// Audio with the wave-format subtype of the block's tag and the block as
// its FORMAT_WaveFormatEx format, as a splitter announces a stream.
CMediaType waveMediaType(const std::vector<BYTE>& format);

// The wave format of a format block as PCM fields (bits, channels, rate,
// mask); false when it is no WAVEFORMATEX.
bool pcmLayoutOf(const std::vector<BYTE>& format, Pcm* pcm);

}  // namespace aktest
