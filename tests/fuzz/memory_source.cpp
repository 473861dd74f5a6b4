// The host's reader interfaces over the fuzzer's bytes.
#include "tests/fuzz/memory_source.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/vfwmsgs.h"

namespace akfuzz {

// Keeps the pointer and does not copy the bytes, so the buffer must outlive the source.
CMemorySource* CMemorySource::Create(const uint8_t* data, size_t size,
                                     const SourceOptions& options) {
  return new CMemorySource(data, size, options);
}

// A negative downloadInitial means there is no download and everything is available from the
// start. A larger value than the file is cut to its length.
CMemorySource::CMemorySource(const uint8_t* data, size_t size, const SourceOptions& options)
    : m_data(data),
      m_length(static_cast<LONGLONG>(size)),
      m_options(options),
      m_available(options.downloadInitial < 0
                      ? m_length
                      : std::min<LONGLONG>(options.downloadInitial, m_length)) {}

STDMETHODIMP CMemorySource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown always gives the IAsyncReader pointer, as COM compares objects by that address. The
  // two interfaces below are offered only when the options allow, which sends a reader down its
  // paths without them.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IAsyncReader)) {
    *ppv = static_cast<IAsyncReader*>(this);
  } else if (IsEqualGUID(riid, IID_ISourceByteStream) && m_options.byteStream) {
    *ppv = static_cast<ISourceByteStream*>(this);
  } else if (IsEqualGUID(riid, IID_IProgressiveDownload) && downloading()) {
    *ppv = static_cast<IProgressiveDownload*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CMemorySource::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CMemorySource::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                             IMemAllocator** ppActual) {
  if (ppActual) *ppActual = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMemorySource::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample) *ppSample = nullptr;
  if (pdwUser) *pdwUser = 0;
  return E_NOTIMPL;
}

// Moves the download on in whole steps until it covers `end`, and never back. With 4096 bytes
// there, a step of 4096 and an end of 10000, 5904 are missing: two steps, so 12288, or the file's
// length if that is less.
void CMemorySource::advanceDownloadTo(LONGLONG end) {
  // At least 1, so the divisions below cannot divide by zero.
  const LONGLONG step = std::max<LONGLONG>(m_options.downloadStep, 1);
  if (m_available < end) {
    const LONGLONG missing = end - m_available;
    const LONGLONG steps = missing / step + (missing % step != 0);
    // Compares step counts by division, so the product is only formed when it stays within the
    // file and cannot overflow.
    m_available = steps > (m_length - m_available) / step ? m_length : m_available + steps * step;
  }
  m_available = std::min(m_available, m_length);
}

HRESULT CMemorySource::readAt(LONGLONG position, ULONG length, BYTE* buffer, ULONG* done) {
  *done = 0;
  if (position < 0) return E_INVALIDARG;
  if (m_flushing) return VFW_E_WRONG_STATE;
  // Reading at or past the end succeeds with no bytes; callers tell the end by the count.
  if (position >= m_length || length == 0) return S_OK;
  LONGLONG want = std::min<LONGLONG>(length, m_length - position);
  if (m_options.maxReadBytes) want = std::min<LONGLONG>(want, m_options.maxReadBytes);
  // A read beyond what has arrived does not wait or fail; the download jumps ahead to cover it.
  if (downloading()) advanceDownloadTo(position + want);
  // Fails the whole read, copying nothing, if the byte lies inside it. With failAtByte at 100, 10
  // bytes from 90 succeed and 11 fail.
  if (m_options.failAtByte >= position && m_options.failAtByte < position + want) return E_FAIL;
  std::memcpy(buffer, m_data + position, static_cast<size_t>(want));
  *done = static_cast<ULONG>(want);
  return S_OK;
}

STDMETHODIMP CMemorySource::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  ULONG done = 0;
  const HRESULT hr = readAt(llPosition, static_cast<ULONG>(lLength), pBuffer, &done);
  if (FAILED(hr)) return hr;
  // S_FALSE reports a short read, whether the file ended or maxReadBytes cut it.
  return done == static_cast<ULONG>(lLength) ? S_OK : S_FALSE;
}

STDMETHODIMP CMemorySource::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  *pTotal = m_length;
  *pAvailable = m_available;
  return m_available < m_length ? VFW_S_ESTIMATED : S_OK;
}

STDMETHODIMP CMemorySource::BeginFlush() {
  // Until EndFlush(), reads through either interface fail with VFW_E_WRONG_STATE, because both go
  // through readAt().
  m_flushing = true;
  return S_OK;
}

STDMETHODIMP CMemorySource::EndFlush() {
  m_flushing = false;
  return S_OK;
}

STDMETHODIMP CMemorySource::GetLength(LONGLONG* length) {
  if (!length) return E_POINTER;
  *length = m_length;
  return S_OK;
}

STDMETHODIMP CMemorySource::GetPosition(LONGLONG* position) {
  if (!position) return E_POINTER;
  *position = m_position;
  return S_OK;
}

STDMETHODIMP CMemorySource::IsEndOfStream(bool* end) {
  if (!end) return E_POINTER;
  *end = m_position >= m_length;
  return S_OK;
}

STDMETHODIMP CMemorySource::Read(void* buffer, ULONG length, ULONG* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  const HRESULT hr = readAt(m_position, length, static_cast<BYTE*>(buffer), read);
  // A failed read leaves the count at zero, so the position stays and a retry starts at the same
  // byte.
  m_position += *read;
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CMemorySource::Seek(LONGLONG position) {
  // The end itself is a valid position; a refused seek leaves the old one in place.
  if (position < 0 || position > m_length) return E_INVALIDARG;
  m_position = position;
  return S_OK;
}

// Counts from `position`, not from the file's start, and each call moves the download on, so a
// polling loop comes to an end. With a step of 4096, 4096 bytes there and position 5000, the call
// raises the total to 8192 and returns 3192.
STDMETHODIMP CMemorySource::GetAvailableLength(LONGLONG position, LONGLONG* available) {
  if (!available) return E_POINTER;
  // Time passes between polls: one step arrives.
  advanceDownloadTo(std::min(m_length, m_available + 1));
  *available = position < m_available ? m_available - position : 0;
  return S_OK;
}

// Accepts the callback but does not keep it, so a reader has to poll for progress.
STDMETHODIMP CMemorySource::SetCallback(IAsyncCallback*) { return S_OK; }

}  // namespace akfuzz
