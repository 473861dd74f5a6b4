// The memory output stream.
#include "host/sinks/memory_sink.h"

#include <cstring>
#include <new>

// Keeps an encoded stream in a growing byte vector with one position for reading and writing.
// Seeking moves only the position; the vector grows on writing.
STDMETHODIMP CMemorySink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CMemorySink::Read(void* buffer, ULONG bytes) {
  if (bytes == 0) return S_OK;
  // The position may lie past the end after a seek, so that is tested before the subtraction could
  // wrap. A read is all or nothing.
  if (!buffer || m_position > m_bytes.size() || bytes > m_bytes.size() - m_position)
    return E_FAIL;
  std::memcpy(buffer, m_bytes.data() + m_position, bytes);
  m_position += bytes;
  return S_OK;
}

STDMETHODIMP CMemorySink::Write(const void* buffer, ULONG bytes) {
  if (bytes == 0) return S_OK;
  if (!buffer) return E_POINTER;
  const uint64_t end = m_position + bytes;
  try {
    // With 10 bytes held and the position at 15, writing 5 grows the vector to 20 and leaves zeros
    // at 10 to 14.
    if (end > m_bytes.size()) m_bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(m_bytes.data() + m_position, buffer, bytes);
  m_position = end;
  return S_OK;
}

STDMETHODIMP CMemorySink::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  LONGLONG base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<LONGLONG>(m_position); break;
    case 2: base = static_cast<LONGLONG>(m_bytes.size()); break;
    default: return E_INVALIDARG;
  }
  // Tested without adding, which could overflow. From a base of 10, an offset of -10 reaches 0 and
  // -11 is refused.
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return E_INVALIDARG;
  m_position = static_cast<uint64_t>(base + offset);
  if (newPosition) *newPosition = m_position;
  return S_OK;
}
