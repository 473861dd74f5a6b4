// The host's renderer: an input pin with IMemInputPin that collects the
// PCM it receives with each sample's times and flags, records flushes, new
// segments and end of stream, and writes what it collected as a WAV file,
// or streams the PCM straight to a WAV file as it arrives.
#pragma once

#include <cstdio>
#include <memory>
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
  size_t offset = 0;  // where its bytes start in pcm() (or the streamed data)
};

// Writes a WAV file as its PCM arrives: the header first, the PCM after
// it, the RIFF and data sizes patched by patchSizes() and finish(). A
// failed write or PCM past what a RIFF header can count stops the writer
// with error() set; what it wrote before stays a valid file.
class WavFileWriter {
 public:
  // The most PCM a RIFF header counts (its data chunk padded to even).
  static constexpr unsigned long long kMaxDataSize = 0xFFFFFF00u;

  explicit WavFileWriter(unsigned long long maxDataSize = kMaxDataSize);
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Creates the file and writes the header for `format` (a WAVEFORMATEX
  // and its extra bytes).
  bool open(const std::string& path, const std::vector<BYTE>& format);
  bool append(const BYTE* data, size_t length);
  // Makes the file on disk complete for the PCM so far; more may follow.
  bool patchSizes();
  // Patches the sizes and closes the file.
  bool finish();

  bool isOpen() const { return m_file != nullptr; }
  bool failed() const { return !m_error.empty(); }
  unsigned long long dataSize() const { return m_dataSize; }
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& what);
  bool writeHeader();

  const unsigned long long m_maxDataSize;
  std::FILE* m_file = nullptr;
  std::string m_path;
  std::vector<BYTE> m_format;
  unsigned long long m_dataSize = 0;
  bool m_padded = false;  // the pad byte after odd-sized data is on disk
  std::string m_error;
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

  // Streams the PCM to a WAV file at `path` from now on instead of keeping
  // it: the file is created at the first sample (or by closeOutput), its
  // sizes patched at each end of stream and by closeOutput. samples() and
  // the other records stay; pcm() is then empty. A failed write fails
  // Receive and sends EC_ERRORABORT once.
  void setOutputFile(const std::string& path);
  // Finishes the streamed file; false with outputError() set when it
  // could not be written whole.
  bool closeOutput();
  // Why streaming stopped; empty while it goes well.
  std::string outputError() const;

  std::vector<BYTE> pcm() const;
  std::vector<ReceivedSample> samples() const;
  std::vector<NewSegmentCall> newSegments() const;
  int beginFlushes() const;
  int endFlushes() const;
  int endOfStreams() const;
  // The connected type's wave format (empty when not connected).
  std::vector<BYTE> waveFormat();

  // Writes the collected PCM as a RIFF WAVE file: a WAVEFORMATEXTENSIBLE
  // header for more than two channels or more than 16 bits, else a PCM one.
  bool writeWav(const std::string& path);

 private:
  explicit CRendererFilter(bool acceptAnything);
  void deliverCompleteIfDue();
  // Stores or streams one sample's bytes; false when streaming failed.
  bool keep(const BYTE* data, LONG length, const std::vector<BYTE>& format);
  size_t bytesKept() const;

  CCritSec m_lock;
  CRendererPin m_pin;
  const bool m_acceptAnything;

  mutable std::mutex m_mutex;
  std::vector<BYTE> m_pcm;
  std::string m_outputPath;
  std::unique_ptr<WavFileWriter> m_output;  // set when streaming
  bool m_abortSent = false;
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

// The header of a WAV file holding `dataSize` bytes of PCM in `format` (a
// WAVEFORMATEX and its extra bytes), up to and with the data chunk's size;
// empty for a short format or more data than the header can count.
std::vector<BYTE> makeWavHeader(const std::vector<BYTE>& format,
                                unsigned long long dataSize);
// The bytes of a WAV file for `pcm` in `format`.
std::vector<BYTE> makeWavFile(const std::vector<BYTE>& format,
                              const std::vector<BYTE>& pcm);

}  // namespace host
