// DirectShow base classes, media types: CMediaType (an AM_MEDIA_TYPE that
// owns its format block) and the AM_MEDIA_TYPE helpers.
#pragma once

#include "platform/dshow/strmif.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);  // NOLINT
  CMediaType(const CMediaType& type, HRESULT* phr = nullptr);     // NOLINT
  ~CMediaType();

  CMediaType& operator=(const CMediaType& type);
  CMediaType& operator=(const AM_MEDIA_TYPE& type);

  // Same major type, subtype and format type, and the same format bytes.
  bool operator==(const CMediaType& type) const;
  bool operator!=(const CMediaType& type) const;

  HRESULT Set(const CMediaType& type);
  HRESULT Set(const AM_MEDIA_TYPE& type);

  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG size);
  void SetVariableSize();
  void SetTemporalCompression(BOOL compressed);

  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  // Copies the bytes into a format block of their own.
  BOOL SetFormat(BYTE* format, ULONG length);
  void ResetFormatBuffer();
  // A new zero-filled format block of `length` bytes (NULL when it cannot
  // be allocated); the old one is freed.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the format block, keeping its first bytes.
  BYTE* ReallocFormatBuffer(ULONG length);

  void InitMediaType();
  // The fields set in *partial (GUIDs other than GUID_NULL, a format block)
  // match this type.
  BOOL MatchesPartial(const CMediaType* partial) const;
  BOOL IsPartiallySpecified() const;
};

// AM_MEDIA_TYPE helpers; format blocks are task memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target,
                             const AM_MEDIA_TYPE* source);
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type);
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type);
