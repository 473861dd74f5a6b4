// The host's renderer: an input pin with IMemInputPin that collects the
// PCM it receives with each sample's times and flags, records flushes, new
// segments and end of stream, and writes what it collected as a WAV file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/baseclasses/streams.h"

namespace host {

class CRendererFilter;

struct ReceivedSample {
  bool hasTime = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG length = 0;
  size_t offset = 0;  // where its bytes start in pcm()
};

struct NewSegmentCall {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
};

class CRendererPin : public CBaseInputPin {
 public:
  CRendererPin(CRendererFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          double dRate) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  CRendererFilter* m_renderer;
};

class CRendererFilter : public CBaseFilter
#ifdef _WIN32
    , public IAMFilterMiscFlags
#endif
{
  friend class CRendererPin;

 public:
#ifdef _WIN32
  // The system's filter graph manager waits for EC_COMPLETE from the
  // filters that flag themselves as renderers.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
      return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
#endif

  // Accepts audio in a WAVEFORMATEX (PCM or extensible PCM), or any type
  // when `acceptAnything` is set.
  static CRendererFilter* Create(bool acceptAnything = false);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CRendererPin* pin() { return &m_pin; }

  STDMETHODIMP Stop() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // The n-th Receive from now on (counting from 1) answers `hr` without
  // keeping the sample.
  void failReceive(int n, HRESULT hr);

  std::vector<BYTE> pcm() const;
  std::vector<ReceivedSample> samples() const;
  std::vector<NewSegmentCall> newSegments() const;
  int beginFlushes() const;
  int endFlushes() const;
  int endOfStreams() const;
  // The connected type's wave format (empty when not connected).
  std::vector<BYTE> waveFormat();

  // Writes the PCM as a RIFF WAVE file: a WAVEFORMATEXTENSIBLE header for
  // more than two channels or more than 16 bits, else a PCM one.
  bool writeWav(const std::string& path);

 private:
  explicit CRendererFilter(bool acceptAnything);
  void deliverCompleteIfDue();

  CCritSec m_lock;
  CRendererPin m_pin;
  const bool m_acceptAnything;

  mutable std::mutex m_mutex;
  std::vector<BYTE> m_pcm;
  std::vector<ReceivedSample> m_samples;
  std::vector<NewSegmentCall> m_segments;
  int m_beginFlushes = 0;
  int m_endFlushes = 0;
  int m_endOfStreams = 0;
  int m_receives = 0;
  int m_failAt = 0;
  HRESULT m_failWith = S_OK;
  bool m_eosPending = false;   // end of stream not yet reported
  bool m_completeSent = false;
};

// The bytes of a WAV file for `pcm` in `format` (a WAVEFORMATEX and its
// extra bytes).
std::vector<BYTE> makeWavFile(const std::vector<BYTE>& format,
                              const std::vector<BYTE>& pcm);

}  // namespace host
