// The host's source filter.
#include "host/testhost/source_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace host {

// ---------------------------------------------------------------------------
// CSourcePin

CSourcePin::CSourcePin(CSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Host source pin", filter, lock, phr, L"Output", PINDIR_OUTPUT),
      m_source(filter) {}

// Each entry still in m_done holds the reference that Request added, so samples that WaitForNext
// never handed out are released here.
CSourcePin::~CSourcePin() {
  for (auto& done : m_done) done.first->Release();
}

STDMETHODIMP CSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAsyncReader)
    return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  if (riid == IID_ISourceByteStream)
    return GetInterface(static_cast<ISourceByteStream*>(this), ppv);
  // Asked anew at each query: simulateDownload must have left bytes outstanding before the
  // downstream filter queries the pin. Nothing in advanceDownload clears the flag, so the
  // interface stays on offer once all bytes have arrived.
  if (riid == IID_IProgressiveDownload && m_source->downloading())
    return GetInterface(static_cast<IProgressiveDownload*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSourcePin::CheckMediaType(const CMediaType* pmt) {
  // S_FALSE is a success code, so a caller has to compare with S_OK; a FAILED() test would let a
  // refused type through. The subtype is not looked at.
  return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT CSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_NULL);
  return S_OK;
}

// setCallback waits for a running Invoke, so the old callback is not called after this returns.
// For the same reason this must not run from inside that Invoke: the mutex is not recursive.
HRESULT CSourcePin::BreakConnect() {
  // The downstream callback goes with the connection.
  m_source->setCallback(nullptr);
  return CBasePin::BreakConnect();
}

STDMETHODIMP CSourcePin::RequestAllocator(IMemAllocator* pPreferred,
                                          ALLOCATOR_PROPERTIES* pProps,
                                          IMemAllocator** ppActual) {
  CheckPointer(pProps, E_POINTER);
  CheckPointer(ppActual, E_POINTER);
  *ppActual = nullptr;
  // Both branches leave exactly one reference in `allocator`. It goes to the caller in *ppActual,
  // or is released when SetProperties fails. A preferred allocator that refuses the properties is
  // not replaced by a new one; its error is returned.
  IMemAllocator* allocator = pPreferred;
  if (allocator) {
    allocator->AddRef();
  } else {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&allocator));
    if (FAILED(hr)) return hr;
  }
  ALLOCATOR_PROPERTIES request = *pProps;
  // An alignment of 1 asks for nothing special, as every address is a multiple of it. The change
  // is made in a copy, so the caller's *pProps keeps its 0.
  if (request.cbAlign == 0) request.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) {
    allocator->Release();
    return hr;
  }
  *ppActual = allocator;
  return S_OK;
}

// Requests are served at once; WaitForNext hands them back in order.
STDMETHODIMP CSourcePin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  CheckPointer(pSample, E_POINTER);
  // The read runs on the caller's thread, so a closed gate or bytes still to be downloaded block
  // Request itself. A failed read is reported here and never queued. A short one (S_FALSE) is
  // queued like a full one and shows only in the sample's actual data length.
  HRESULT hr = SyncReadAligned(pSample);
  if (FAILED(hr)) return hr;
  // This reference belongs to the queue and keeps the sample alive until WaitForNext passes it on.
  pSample->AddRef();
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_done.emplace_back(pSample, dwUser);
  m_queueReady.notify_one();
  return S_OK;
}

STDMETHODIMP CSourcePin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample,
                                     DWORD_PTR* pdwUser) {
  CheckPointer(ppSample, E_POINTER);
  CheckPointer(pdwUser, E_POINTER);
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_queueMutex);
  // A timeout of 0 only polls. INFINITE needs its own branch because its value, taken as
  // milliseconds, would end the wait after some 49.7 days.
  if (m_done.empty() && dwTimeout != 0) {
    auto ready = [this] { return !m_done.empty(); };
    if (dwTimeout == INFINITE)
      m_queueReady.wait(lock, ready);
    else
      m_queueReady.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready);
  }
  if (m_done.empty()) return VFW_E_TIMEOUT;
  *ppSample = m_done.front().first;
  *pdwUser = m_done.front().second;
  // The queue's reference moves to the caller with the pointer, so there is no Release here and
  // the caller owes one.
  m_done.pop_front();
  return S_OK;
}

STDMETHODIMP CSourcePin::SyncReadAligned(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  REFERENCE_TIME start, stop;
  HRESULT hr = pSample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  // Sample times of a byte stream are byte positions in 100 ns units.
  LONGLONG pos = start / 10000000;
  // One byte is 10,000,000 units: times 40,960,000,000 to 81,920,000,000 ask for bytes 4096 up to,
  // but not including, 8192.
  LONGLONG end = stop / 10000000;
  // The range must fit the sample's buffer, since readAt writes to it without knowing its size.
  if (pos < 0 || end < pos || end - pos > pSample->GetSize())
    return E_INVALIDARG;
  BYTE* buffer = nullptr;
  hr = pSample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  ULONG done = 0;
  hr = m_source->readAt(pos, static_cast<ULONG>(end - pos), buffer, &done);
  if (FAILED(hr)) return hr;
  pSample->SetActualDataLength(static_cast<LONG>(done));
  // With 5000 bytes in the source, a request for 4096 to 8192 yields 904 bytes and S_FALSE. A
  // maxReadBytes limit shortens reads in the same way.
  return done == static_cast<ULONG>(end - pos) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourcePin::SyncRead(LONGLONG llPosition, LONG lLength,
                                  BYTE* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  ULONG done = 0;
  HRESULT hr = m_source->readAt(llPosition, static_cast<ULONG>(lLength),
                                pBuffer, &done);
  if (FAILED(hr)) return hr;
  // A read at or past the end gives S_FALSE with no bytes written, not an error; a read of length
  // 0 gives S_OK.
  return done == static_cast<ULONG>(lLength) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourcePin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  CheckPointer(pTotal, E_POINTER);
  CheckPointer(pAvailable, E_POINTER);
  *pTotal = m_source->m_length;
  *pAvailable = m_source->available();
  // VFW_S_ESTIMATED is a success code too. It tells the reader that part of the total has not
  // arrived yet.
  return *pAvailable < *pTotal ? VFW_S_ESTIMATED : S_OK;
}

STDMETHODIMP CSourcePin::BeginFlush() {
  {
    // The flag changes under the mutex that readAt's waits use, so a read cannot miss the wake-up
    // between testing its condition and going to sleep.
    std::lock_guard<std::mutex> lock(m_source->m_mutex);
    m_source->m_flushing = true;
    m_source->m_changed.notify_all();
  }
  m_source->m_readerFlushes++;
  return S_OK;
}

STDMETHODIMP CSourcePin::EndFlush() {
  // No notification is needed, because nothing waits for the flag to clear: reads made during a
  // flush fail at once instead of being held.
  std::lock_guard<std::mutex> lock(m_source->m_mutex);
  m_source->m_flushing = false;
  return S_OK;
}

STDMETHODIMP CSourcePin::GetLength(LONGLONG* length) {
  CheckPointer(length, E_POINTER);
  *length = m_source->m_length;
  return S_OK;
}

STDMETHODIMP CSourcePin::GetPosition(LONGLONG* position) {
  CheckPointer(position, E_POINTER);
  *position = m_position;
  return S_OK;
}

STDMETHODIMP CSourcePin::IsEndOfStream(bool* end) {
  CheckPointer(end, E_POINTER);
  *end = m_position >= m_source->m_length;
  return S_OK;
}

STDMETHODIMP CSourcePin::Read(void* buffer, ULONG length, ULONG* read) {
  CheckPointer(buffer, E_POINTER);
  CheckPointer(read, E_POINTER);
  *read = 0;
  HRESULT hr =
      m_source->readAt(m_position, length, static_cast<BYTE*>(buffer), read);
  // The position moves by what was really read, even when readAt fails after a partial file read.
  // At the end of the data this returns S_OK with *read 0. m_position has no lock, so callers must
  // not overlap Read and Seek.
  m_position += *read;
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CSourcePin::Seek(LONGLONG position) {
  // Seeking to exactly the length is allowed, and IsEndOfStream then answers true.
  if (position < 0 || position > m_source->m_length) return E_INVALIDARG;
  m_position = position;
  return S_OK;
}

STDMETHODIMP CSourcePin::GetAvailableLength(LONGLONG position,
                                            LONGLONG* available) {
  CheckPointer(available, E_POINTER);
  // Counts from `position`, not from the start: with 1000 bytes there, position 300 gives 700 and
  // position 1200 gives 0.
  LONGLONG have = m_source->available();
  *available = position < have ? have - position : 0;
  return S_OK;
}

STDMETHODIMP CSourcePin::SetCallback(IAsyncCallback* callback) {
  m_source->setCallback(callback);
  return S_OK;
}

// ---------------------------------------------------------------------------
// CSourceFilter

namespace {
// The source filter's class id: the host's own.
// {8D6E1C2A-5B1F-4E0B-9C3A-7F2D4E6A1B90}
AK_DEFINE_GUID(CLSID_HostSource, 0x8d6e1c2a, 0x5b1f, 0x4e0b, 0x9c, 0x3a, 0x7f,
               0x2d, 0x4e, 0x6a, 0x1b, 0x90);
}  // namespace

CSourceFilter::CSourceFilter()
    : CBaseFilter(L"Host source", nullptr, &m_lock, CLSID_HostSource),
      m_pin(this, &m_lock, nullptr) {}

// The thread has to be joined first, as it uses the members and the callback, and destroying a
// joinable std::thread ends the process.
CSourceFilter::~CSourceFilter() {
  stopDownloadThread();
  setCallback(nullptr);
}

CSourceFilter* CSourceFilter::CreateFromMemory(const std::vector<BYTE>& bytes) {
  CSourceFilter* source = new CSourceFilter;
  source->m_bytes = bytes;
  source->m_length = static_cast<LONGLONG>(bytes.size());
  source->m_available = source->m_length;
  // The object starts with a count of 0, so this is the caller's reference, to be given back with
  // Release.
  source->AddRef();
  return source;
}

CSourceFilter* CSourceFilter::CreateFromFile(const std::string& path) {
  CSourceFilter* source = new CSourceFilter;
  if (!source->m_file.open(path)) {
    // No reference has been taken yet, so a plain delete is right here.
    delete source;
    return nullptr;
  }
  source->m_length = source->m_file.length();
  source->m_available = source->m_length;
  source->AddRef();
  return source;
}

CBasePin* CSourceFilter::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

void CSourceFilter::setFaults(const SourceFaults& faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults = faults;
}

void CSourceFilter::closeGate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stops only reads that reach the gate check from now on; those already past it carry on.
  m_gateClosed = true;
}

void CSourceFilter::openGate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_gateClosed = false;
  m_changed.notify_all();
}

void CSourceFilter::simulateDownload(LONGLONG initial) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // For a length of 1000, an `initial` of -5 becomes 0 and 400 stays 400, both starting a
  // download. 5000 becomes 1000, which leaves nothing to download, and advanceDownload then does
  // nothing.
  m_available = std::min(std::max<LONGLONG>(initial, 0), m_length);
  m_downloading = m_available < m_length;
}

void CSourceFilter::advanceDownload(LONGLONG bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_downloading) return;
    m_available = std::min(m_available + std::max<LONGLONG>(bytes, 0), m_length);
    // The interface stays answered; only the length stops growing.
    m_changed.notify_all();
  }
  invokeCallback();
}

void CSourceFilter::startDownloadThread(LONGLONG step, DWORD intervalMs) {
  // Joining any earlier thread first leaves nobody reading m_stopDownload, so it can be reset
  // without the lock.
  stopDownloadThread();
  m_stopDownload = false;
  m_downloadThread = std::thread([this, step, intervalMs] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_changed is shared with readAt, so other events wake this thread as well; the predicate
        // sends it back to sleep for the rest of the interval. The first step therefore comes
        // after one full interval.
        m_changed.wait_for(lock, std::chrono::milliseconds(intervalMs),
                           [this] { return m_stopDownload; });
        if (m_stopDownload || m_available >= m_length) return;
      }
      // Called with the lock released, since advanceDownload takes m_mutex itself.
      advanceDownload(step);
    }
  });
}

void CSourceFilter::stopDownloadThread() {
  // Makes a call without a thread, or a second call, harmless. A thread that ran to its end is
  // still joinable and is joined below.
  if (!m_downloadThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopDownload = true;
    m_changed.notify_all();
  }
  // The lock is released by now, because the thread needs it to see the flag. The download thread
  // must not get here itself, for instance from its callback, as it cannot join itself.
  m_downloadThread.join();
}

LONGLONG CSourceFilter::available() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_available;
}

void CSourceFilter::setCallback(IAsyncCallback* callback) {
  IAsyncCallback* old = nullptr;
  {
    // Waits for a callback in progress.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    // Taken before the old reference is dropped, so setting the same callback again cannot destroy
    // it.
    if (callback) callback->AddRef();
    old = m_callback;
    m_callback = callback;
  }
  // Outside the lock: the last release of a splitter takes its callback
  // back through this very call.
  if (old) old->Release();
}

void CSourceFilter::invokeCallback() {
  // Called without the data lock, so that the callback may read.
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  // Holding m_callbackMutex keeps the callback alive during the call, but it also means that
  // Invoke must not set or clear the callback on this thread.
  if (m_callback) m_callback->Invoke(0);
}

std::string CSourceFilter::readError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readError;
}

HRESULT CSourceFilter::readAt(LONGLONG pos, ULONG length, BYTE* buffer,
                              ULONG* done) {
  *done = 0;
  if (pos < 0) return E_INVALIDARG;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_gateClosed) {
    ++m_gateWaiters;
    // A flush also frees reads held at the gate; the check below then makes them fail.
    m_changed.wait(lock, [this] { return !m_gateClosed || m_flushing; });
    --m_gateWaiters;
  }
  if (m_flushing) return VFW_E_WRONG_STATE;
  // The end of the data is a success with *done 0; callers detect it by the count.
  if (pos >= m_length || length == 0) return S_OK;
  LONGLONG want = std::min<LONGLONG>(length, m_length - pos);
  // Applied before the wait and the fault test, so both see the shortened range. With a limit of
  // 100 and failAtByte 250, 300-byte reads at 0 and 100 each return 100 bytes, and the one at 200
  // fails.
  if (m_faults.maxReadBytes) want = std::min<LONGLONG>(want, m_faults.maxReadBytes);
  // A download in progress: wait until the bytes are there.
  m_changed.wait(lock, [&] {
    return m_flushing || m_available >= pos + want || m_available >= m_length;
  });
  if (m_flushing) return VFW_E_WRONG_STATE;
  if (m_faults.failAtByte >= 0 && m_faults.failAtByte >= pos &&
      m_faults.failAtByte < pos + want)
    return E_FAIL;
  if (m_file.isOpen()) {
    const size_t got = m_file.read(pos, static_cast<size_t>(want), buffer);
    *done = static_cast<ULONG>(got);
    if (got == static_cast<size_t>(want)) return S_OK;
    // Only the first failure is kept. *done already holds the bytes that did arrive, so the
    // message names the first missing one.
    if (m_readError.empty())
      m_readError = "read error at byte " + std::to_string(pos + static_cast<LONGLONG>(got)) +
                    " of " + std::to_string(m_length);
    return E_FAIL;
  }
  std::memcpy(buffer, m_bytes.data() + pos, static_cast<size_t>(want));
  *done = static_cast<ULONG>(want);
  return S_OK;
}

}  // namespace host
