// The host's reader interfaces on the source filter's output pin:
// ISourceByteStream (a synchronous random-access byte stream),
// IProgressiveDownload (a file still downloading) and the IAsyncCallback
// that a downloading source calls as data arrives.
#pragma once

#include "platform/com.h"

// {440F7DBE-8B77-4254-8CA2-730452B30CDB}
AK_DEFINE_GUID(IID_ISourceByteStream, 0x440f7dbe, 0x8b77, 0x4254, 0x8c, 0xa2,
               0x73, 0x04, 0x52, 0xb3, 0x0c, 0xdb);
// {21C1A8A1-2E5F-42FF-98AB-D3C20C6E5720}
AK_DEFINE_GUID(IID_IProgressiveDownload, 0x21c1a8a1, 0x2e5f, 0x42ff, 0x98,
               0xab, 0xd3, 0xc2, 0x0c, 0x6e, 0x57, 0x20);
// The callback is handed over directly and never queried for; this id only
// lets an object refuse the query.
// {4C55C450-F20B-4300-80F7-B8CD7E5D9CEE}
AK_DEFINE_GUID(IID_IAsyncCallback, 0x4c55c450, 0xf20b, 0x4300, 0x80, 0xf7,
               0xb8, 0xcd, 0x7e, 0x5d, 0x9c, 0xee);

// Positions and lengths are 64-bit byte offsets from the start of the file.
struct ISourceByteStream : public IUnknown {
  // The first two methods belong to the host alone.
  virtual HRESULT STDMETHODCALLTYPE Reserved0() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* position) = 0;
  // Writes one byte.
  virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(bool* end) = 0;
  // Reads up to `length` bytes at the position and advances it; only S_OK
  // (0) is success, and *read holds the count read.
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG length,
                                         ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) = 0;
};

struct IAsyncCallback : public IUnknown {
  // The argument is not used.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DWORD unused) = 0;
};

struct IProgressiveDownload : public IUnknown {
  // The bytes available from `position` on.
  virtual HRESULT STDMETHODCALLTYPE GetAvailableLength(LONGLONG position,
                                                       LONGLONG* available) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCallback(IAsyncCallback* callback) = 0;
};
