// The host's renderer: an input pin with IMemInputPin that collects the
// PCM it receives with each sample's times and flags, records flushes, new
// segments and end of stream, and writes what it collected as a WAV file,
// or streams the PCM straight to a WAV file as it arrives, in constant
// memory unless asked to keep a record of every sample.
#pragma once

#include <chrono>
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

// What a renderer keeps of each sample besides its bytes.
enum class SampleRecords {
  kEvery,    // a ReceivedSample for every sample: samples() lists them all
  kSummary,  // only their count, their bytes and the first and last sample
};

// Writes a WAV file as its PCM arrives: the header first, the PCM after
// it in blocks of kBlockSize, the RIFF and data sizes patched by
// patchSizes() and finish(). A failed write or PCM past what a RIFF header
// can count stops the writer with error() set; what it wrote before stays
// a valid file.
class WavFileWriter {
 public:
  // The most PCM a RIFF header counts (its data chunk padded to even).
  static constexpr unsigned long long kMaxDataSize = 0xFFFFFF00u;
  // PCM goes to the file in blocks of this size (or larger appends whole):
  // few enough writes that each one's own cost in the system is small.
  static constexpr size_t kBlockSize = 256 * 1024;

  explicit WavFileWriter(unsigned long long maxDataSize = kMaxDataSize);
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Creates the file and writes the header for `format` (a WAVEFORMATEX
  // and its extra bytes).
  bool open(const std::string& path, const std::vector<BYTE>& format);
  // Takes the PCM; it reaches the file by the next full block, or by
  // patchSizes() or finish().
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
  bool failWithErrno();
  bool writeHeader();
  // Writes the PCM held in m_block.
  bool writeBlock();

  const unsigned long long m_maxDataSize;
  std::FILE* m_file = nullptr;
  std::vector<BYTE> m_block;  // PCM taken and not yet written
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
  // sizes patched at each end of stream and by closeOutput; pcm() is then
  // empty. `records` says whether samples() lists every sample from now on
  // or stays empty, the summary below alone kept. A failed write fails
  // Receive and sends EC_ERRORABORT once.
  void setOutputFile(const std::string& path,
                     SampleRecords records = SampleRecords::kSummary);
  // Finishes the streamed file; false with outputError() set when it
  // could not be written whole.
  bool closeOutput();
  // Why streaming stopped; empty while it goes well.
  std::string outputError() const;

  std::vector<BYTE> pcm() const;
  // Every sample since the last setOutputFile with kSummary; kept while
  // collecting PCM in memory.
  std::vector<ReceivedSample> samples() const;
  // The summary, kept always: how many samples came, the PCM bytes held in
  // pcm() or streamed to the file, the last sample (false before the
  // first) and when the first arrived.
  size_t sampleCount() const;
  unsigned long long bytesReceived() const;
  bool lastSample(ReceivedSample* sample) const;
  std::chrono::steady_clock::time_point firstSampleArrival() const;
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
  // Stores or streams one sample's bytes (`type` is the connected type);
  // false when streaming failed.
  bool keep(const BYTE* data, LONG length, const AM_MEDIA_TYPE& type);
  void record(const ReceivedSample& sample);
  unsigned long long bytesKept() const;  // under m_mutex

  CCritSec m_lock;
  CRendererPin m_pin;
  const bool m_acceptAnything;

  mutable std::mutex m_mutex;
  std::vector<BYTE> m_pcm;
  std::string m_outputPath;
  std::unique_ptr<WavFileWriter> m_output;  // set when streaming
  bool m_abortSent = false;
  SampleRecords m_records = SampleRecords::kEvery;
  std::vector<ReceivedSample> m_samples;
  size_t m_sampleCount = 0;
  ReceivedSample m_lastSample;
  std::chrono::steady_clock::time_point m_firstSampleArrival;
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
