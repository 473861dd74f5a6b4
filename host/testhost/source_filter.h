// The host's source filter: one output pin offering IAsyncReader,
// ISourceByteStream and, for a simulated download, IProgressiveDownload
// over a file or a memory buffer, with fault injections for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/testhost/windowed_file.h"
#include "platform/baseclasses/streams.h"
#include "platform/dshow/host_interfaces.h"

namespace host {

class CSourceFilter;

// Test injections; each is off by default.
struct SourceFaults {
  // Every read returns at most this many bytes (0: no limit).
  ULONG maxReadBytes = 0;
  // A read that would touch this byte fails with E_FAIL (-1: none).
  LONGLONG failAtByte = -1;
};

class CSourcePin : public CBasePin,
                   public IAsyncReader,
                   public ISourceByteStream,
                   public IProgressiveDownload {
 public:
  CSourcePin(CSourceFilter* filter, CCritSec* lock, HRESULT* phr);
  ~CSourcePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT BreakConnect() override;

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred,
                                ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample,
                           DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength,
                        BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  // IAsyncReader and IPin share these two: both flush the reader (an
  // output pin takes no flush from downstream). While flushing, reads fail
  // with VFW_E_WRONG_STATE and waiting reads return.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // ISourceByteStream
  STDMETHODIMP Reserved0() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
  STDMETHODIMP GetLength(LONGLONG* length) override;
  STDMETHODIMP GetPosition(LONGLONG* position) override;
  STDMETHODIMP IsEndOfStream(bool* end) override;
  STDMETHODIMP Read(void* buffer, ULONG length, ULONG* read) override;
  STDMETHODIMP Seek(LONGLONG position) override;

  // IProgressiveDownload (answered only when a download is simulated)
  STDMETHODIMP GetAvailableLength(LONGLONG position,
                                  LONGLONG* available) override;
  STDMETHODIMP SetCallback(IAsyncCallback* callback) override;

 private:
  CSourceFilter* m_source;
  LONGLONG m_position = 0;
  std::mutex m_queueMutex;
  std::condition_variable m_queueReady;
  std::deque<std::pair<IMediaSample*, DWORD_PTR>> m_done;
};

class CSourceFilter : public CBaseFilter {
  friend class CSourcePin;

 public:
  // An unconnected source over a copy of `bytes`.
  static CSourceFilter* CreateFromMemory(const std::vector<BYTE>& bytes);
  // NULL when the file cannot be opened.
  static CSourceFilter* CreateFromFile(const std::string& path);
  ~CSourceFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CSourcePin* pin() { return &m_pin; }

  void setFaults(const SourceFaults& faults);

  // Holds every read until openGate; counts the reads waiting.
  void closeGate();
  void openGate();
  int readsWaitingAtGate() const { return m_gateWaiters.load(); }

  // Simulated download: `initial` bytes are there at once; reads past the
  // available length wait for the data. advanceDownload adds bytes and
  // calls the registered IAsyncCallback; startDownloadThread does so by
  // `step` bytes every `intervalMs` on a thread of its own.
  void simulateDownload(LONGLONG initial);
  void advanceDownload(LONGLONG bytes);
  void startDownloadThread(LONGLONG step, DWORD intervalMs);
  void stopDownloadThread();
  LONGLONG available() const;
  bool downloading() const { return m_downloading.load(); }

  // The first read of the file that failed inside its length, as a
  // message; empty while none has.
  std::string readError() const;

  // How often the reader's flush was started and ended.
  int readerFlushes() const { return m_readerFlushes.load(); }

 private:
  CSourceFilter();
  // Reads [pos, pos + length) honouring the faults, the gate and the
  // download; *done is the count read.
  HRESULT readAt(LONGLONG pos, ULONG length, BYTE* buffer, ULONG* done);
  void setCallback(IAsyncCallback* callback);
  void invokeCallback();

  CCritSec m_lock;
  CSourcePin m_pin;
  std::vector<BYTE> m_bytes;
  WindowedFile m_file;  // open for a source over a file; read under m_mutex
  LONGLONG m_length = 0;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  SourceFaults m_faults;
  bool m_gateClosed = false;
  std::atomic<int> m_gateWaiters{0};
  std::atomic<bool> m_downloading{false};
  LONGLONG m_available = 0;
  bool m_flushing = false;
  std::atomic<int> m_readerFlushes{0};
  std::string m_readError;
  IAsyncCallback* m_callback = nullptr;
  std::mutex m_callbackMutex;

  std::thread m_downloadThread;
  bool m_stopDownload = false;
};

}  // namespace host
