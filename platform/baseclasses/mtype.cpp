// DirectShow base classes, media types.
#include "platform/baseclasses/mtype.h"

#include <cstring>

// Keeps AM_MEDIA_TYPE values whose format block is task memory with one owner and whose pUnk is a
// counted reference. Copy construction and Set both end in CopyMediaType, which duplicates the
// block and adds a reference; FreeMediaType undoes both, in the destructor and before Set takes a
// new value. The format-buffer methods replace the block and change pbFormat and cbFormat
// together. The free functions apply the same ownership to plain structures.
CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

// *phr is written only on failure, so the caller must set it to a success code first. After a
// failed copy the object holds no block and no reference, and can still be destroyed normally.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
  InitMediaType();
  HRESULT hr = CopyMediaType(this, &type);
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// The result of Set is dropped here; a caller that has to notice a failed allocation calls Set
// itself.
CMediaType& CMediaType::operator=(const CMediaType& type) {
  Set(type);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
  Set(type);
  return *this;
}

// The sample size, the two flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& type) const {
  return IsEqualGUID(majortype, type.majortype) &&
         IsEqualGUID(subtype, type.subtype) &&
         IsEqualGUID(formattype, type.formattype) &&
         cbFormat == type.cbFormat &&
         // A length without a block (from a peer's type) compares unequal
         // rather than being read.
         (cbFormat == 0 || (pbFormat && type.pbFormat &&
                            std::memcmp(pbFormat, type.pbFormat, cbFormat) == 0));
}

bool CMediaType::operator!=(const CMediaType& type) const {
  return !(*this == type);
}

HRESULT CMediaType::Set(const CMediaType& type) {
  return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Without this test a self-assignment would free the format block that is about to be copied.
  if (&type == this) return S_OK;
  FreeMediaType(*this);
  // The old value is already gone here, so a failure leaves the new GUIDs with an empty format
  // rather than the previous type.
  HRESULT hr = CopyMediaType(this, &type);
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

BOOL CMediaType::IsValid() const {
  return IsEqualGUID(majortype, GUID_NULL) ? FALSE : TRUE;
}

// SetVariableSize leaves the old number in lSampleSize, so the flag decides whether it counts.
ULONG CMediaType::GetSampleSize() const {
  return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL compressed) {
  bTemporalCompression = compressed;
}

// `format` must not point into the current block, because AllocFormatBuffer frees that block
// before the copy.
BOOL CMediaType::SetFormat(BYTE* format, ULONG length) {
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) std::memcpy(pbFormat, format, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // The new block is obtained before the old one is freed, so a failed allocation leaves the
  // current format untouched.
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  // Copies the smaller of the two lengths: growing from 40 to 48 bytes keeps 40 and leaves 8
  // zeros, shrinking from 48 to 40 keeps the first 40.
  if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

// Overwrites pbFormat and pUnk without freeing them, so a type that already owns something must go
// through FreeMediaType first.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (!IsEqualGUID(partial->majortype, GUID_NULL) &&
      !IsEqualGUID(majortype, partial->majortype))
    return FALSE;
  if (!IsEqualGUID(partial->subtype, GUID_NULL) &&
      !IsEqualGUID(subtype, partial->subtype))
    return FALSE;
  // The format bytes count only when the partial type names a format type; otherwise any format is
  // accepted.
  if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, partial->formattype)) return FALSE;
    if (cbFormat != partial->cbFormat) return FALSE;
    // A length without a block (a peer's type) matches nothing.
    if (cbFormat && (!pbFormat || !partial->pbFormat ||
                     std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

// A missing subtype alone does not make a type partial.
BOOL CMediaType::IsPartiallySpecified() const {
  return (IsEqualGUID(majortype, GUID_NULL) ||
          IsEqualGUID(formattype, GUID_NULL))
             ? TRUE
             : FALSE;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source) {
  AM_MEDIA_TYPE* type =
      static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  // A failed copy holds neither block nor reference, so only the structure itself has to be freed.
  if (FAILED(CopyMediaType(type, source))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

// Whatever the target held is overwritten, not freed, so it may be raw memory, but an owning
// target must be freed beforehand.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target,
                             const AM_MEDIA_TYPE* source) {
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      // The structure copy brought over the source's length and pUnk. Both are cleared so that a
      // later FreeMediaType does not release a reference that was never added.
      target->cbFormat = 0;
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A length without a block, or a block without a length, becomes an empty format.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

// Frees what the structure points to but not the structure, and leaves the GUIDs alone. The
// cleared fields make a second call harmless.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0 || type.pbFormat) {
    CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
  }
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

// Only for structures that are task memory themselves, such as those from CreateMediaType.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}
