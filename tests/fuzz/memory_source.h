// The host's reader interfaces over the fuzzer's bytes, on the caller's
// thread alone: IAsyncReader's synchronous reads, ISourceByteStream and,
// for a simulated download, IProgressiveDownload. Short reads, a failing
// byte and the download are the host source's injections, made
// deterministic: a read that would wait for bytes not yet downloaded
// advances the download by whole steps instead, as if it had waited, and
// every poll of the available length advances it by one step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dshow/host_interfaces.h"
#include "platform/dshow/strmif.h"

namespace akfuzz {

struct SourceOptions {
  // Every read returns at most this many bytes (0: no limit).
  ULONG maxReadBytes = 0;
  // A read that touches this byte fails with E_FAIL (-1: none).
  LONGLONG failAtByte = -1;
  // Bytes there at the start (-1: no download interface), and how many
  // more each step brings (at least 1).
  LONGLONG downloadInitial = -1;
  LONGLONG downloadStep = 1;
  // Whether the object answers ISourceByteStream.
  bool byteStream = true;
};

class CMemorySource final : public IAsyncReader, public ISourceByteStream, public IProgressiveDownload {
 public:
  // A source with one reference over `size` bytes at `data`, which must
  // outlive it; the bytes are not copied.
  static CMemorySource* Create(const uint8_t* data, size_t size, const SourceOptions& options);

  // IUnknown, for every interface; the object is deleted at its last
  // release.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
  STDMETHODIMP_(ULONG) Release() override;

  // IAsyncReader: only the synchronous calls; the others are E_NOTIMPL.
  STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override;
  STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override;
  STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  // While flushing, reads fail with VFW_E_WRONG_STATE.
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

  // IProgressiveDownload; a callback is accepted and never called (no
  // thread brings data).
  STDMETHODIMP GetAvailableLength(LONGLONG position, LONGLONG* available) override;
  STDMETHODIMP SetCallback(IAsyncCallback* callback) override;

  ULONG references() const { return m_refCount; }

 private:
  CMemorySource(const uint8_t* data, size_t size, const SourceOptions& options);
  ~CMemorySource() = default;
  // Reads [position, position + length) as the host source would; *done
  // is the count read.
  HRESULT readAt(LONGLONG position, ULONG length, BYTE* buffer, ULONG* done);
  bool downloading() const { return m_options.downloadInitial >= 0; }
  void advanceDownloadTo(LONGLONG end);

  const uint8_t* m_data;
  const LONGLONG m_length;
  const SourceOptions m_options;
  ULONG m_refCount = 1;
  LONGLONG m_available;
  LONGLONG m_position = 0;
  bool m_flushing = false;
};

}  // namespace akfuzz
