// The decoder object's buffers.
#include "decoders/wma/media_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CMediaBuffer::CMediaBuffer(DWORD maxLength, const BYTE* data, DWORD length, bool copy)
    : m_length(std::min(length, maxLength)),
      m_maxLength(maxLength),
      m_data(nullptr),
      m_ownedData(nullptr) {
  // A wrapped buffer leaves m_ownedData null, so the destructor's delete[] does nothing and the
  // memory stays the caller's.
  if (!copy) {
    m_data = const_cast<BYTE*>(data);
    return;
  }
  if (maxLength == 0) return;
  // The trailing () zero-fills the array, so bytes past the copied data read as 0: 4 bytes of data
  // in a maximum of 10 leave six zeros after them.
  m_ownedData = new (std::nothrow) BYTE[maxLength]();
  if (!m_ownedData) {
    m_length = 0;
    m_maxLength = 0;
    return;
  }
  m_data = m_ownedData;
  if (data && m_length) std::memcpy(m_data, data, m_length);
}

CMediaBuffer::~CMediaBuffer() { delete[] m_ownedData; }

STDMETHODIMP CMediaBuffer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaBuffer)) {
    *ppv = static_cast<IMediaBuffer*>(this);
    AddRef();
    return S_OK;
  }
  return tessal::CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Moves only the count and leaves the bytes alone. The decoder filter reads this length back after
// each call to learn how much the decoder object took or wrote.
STDMETHODIMP CMediaBuffer::SetLength(DWORD length) {
  if (length > m_maxLength) return E_INVALIDARG;
  m_length = length;
  return S_OK;
}

STDMETHODIMP CMediaBuffer::GetMaxLength(DWORD* maxLength) {
  if (!maxLength) return E_POINTER;
  *maxLength = m_maxLength;
  return S_OK;
}

STDMETHODIMP CMediaBuffer::GetBufferAndLength(BYTE** buffer, DWORD* length) {
  if (!buffer && !length) return E_POINTER;
  if (buffer) *buffer = m_data;
  if (length) *length = m_length;
  return S_OK;
}
