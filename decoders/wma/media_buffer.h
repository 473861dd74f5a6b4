// CMediaBuffer: the reference-counted byte buffer the WMA decoder hands the
// decoder object, either holding its own zero-filled copy or wrapping the
// caller's memory.
#pragma once

#include "framework/tessal_unknown.h"
#include "platform/dshow/mediaobj.h"

class CMediaBuffer : public tessal::CUnknown, public IMediaBuffer {
 public:
  // With `copy`, the buffer owns a zero-filled array of `maxLength` bytes
  // (none when `maxLength` is 0) holding the first `length` bytes of `data`;
  // without, it hands out `data` itself, which must outlive it. A length
  // above the maximum is cut to it. The count starts at 0: the creator takes
  // the first reference, and the buffer deletes itself at the last release.
  // When the copy cannot be allocated the buffer is empty (data() NULL,
  // both lengths 0).
  CMediaBuffer(DWORD maxLength, const BYTE* data, DWORD length, bool copy);
  ~CMediaBuffer() override;

  DECLARE_TESSAL_IUNKNOWN
  // IID_IUnknown and IID_IMediaBuffer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_INVALIDARG above the maximum length.
  STDMETHODIMP SetLength(DWORD length) override;
  STDMETHODIMP GetMaxLength(DWORD* maxLength) override;
  // Fills whichever of the two pointers is given; E_POINTER when neither.
  STDMETHODIMP GetBufferAndLength(BYTE** buffer, DWORD* length) override;

  const BYTE* data() const { return m_data; }

 private:
  DWORD m_length;
  DWORD m_maxLength;
  BYTE* m_data;
  BYTE* m_ownedData;
};
