// The interface every stream encoder answers, and the host's output stream
// that the encoders write through.
#pragma once

#include "platform/com.h"
#include "platform/dshow/mmreg.h"

// The host's output stream. Every method returns 0 on success, else non-zero;
// the encoders never query, AddRef or release it. Position 0 is the first byte
// of the encoded stream.
struct ISinkByteStream : public IUnknown {
  // Reads exactly `bytes` from the current position.
  STDMETHOD(Read)(void* buffer, ULONG bytes) = 0;
  // Writes exactly `bytes` at the current position (0 bytes must succeed).
  STDMETHOD(Write)(const void* buffer, ULONG bytes) = 0;
  // origin 0: from the start, 1: from the current position, 2: from the end.
  STDMETHOD(Seek)(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) = 0;
};

AK_DEFINE_GUID(IID_IEncoder, 0x05E71BEF, 0x302A, 0x4E5B, 0x88, 0x7A, 0x1A, 0x03, 0xFA, 0x39, 0x0E,
               0xC1);

// Results are 0 for success and -1 for a failure, unless an encoder says
// otherwise. PCM is interleaved, little-endian, 8-bit samples unsigned.
struct IEncoder : public IUnknown {
  STDMETHOD_(int, Start)(ISinkByteStream* sink, const WAVEFORMATEX* format) = 0;
  STDMETHOD_(int, Encode)(BYTE* pcm, int bytes) = 0;
  STDMETHOD_(int, Finish)() = 0;
  STDMETHOD_(int, SetTitle)(const wchar_t* value) = 0;
  STDMETHOD_(int, SetArtist)(const wchar_t* value) = 0;
  STDMETHOD_(int, SetAlbum)(const wchar_t* value) = 0;
  STDMETHOD_(int, SetTag)(const wchar_t* name, const wchar_t* value) = 0;
};
