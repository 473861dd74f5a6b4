// The APE stream encoder over our codec library: the stream through the
// host's sink (read back and rewritten at its start by Finish), then an
// APEv2 tag with the host's tags when any were set.
#pragma once

#include <memory>

#include "encoders/ape/iape_stream_encoder.h"
#include "encoders/encoder_interfaces.h"
#include "encoders/tag_list.h"
#include "platform/ape/ape_compress.h"
#include "platform/baseclasses/combase.h"

// The codec library's CIO over the host's sink, which it does not count.
class ClientWrapper : public CIO {
 public:
  ISinkByteStream* m_sink = nullptr;

  // Open, Close, Create, Delete, SetEOF, GetName: nothing, 0.
  int Open(const wchar_t* name) override;
  int Close() override;
  int Create(const wchar_t* name) override;
  int Delete() override;
  int SetEOF() override;
  int GetName(wchar_t* buffer) override;
  // Exactly `bytes` or -1.
  int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
  int Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) override;
  // The sink's result unchanged (0 success); methods 0 start, 1 current, 2 end.
  int Seek(int distance, unsigned int moveMethod) override;
  // The low 32 bits of the sink's position, -1 when it cannot say.
  int GetPosition() override;
  // -1: the size is not known.
  int GetSize() override;
};

class CApeStreamEncoder : public CUnknown, public IEncoder, public IApeStreamEncoder {
 public:
  // The class-table create function; the outer unknown is ignored.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CApeStreamEncoder();
  // A stream started and not finished is completed through the sink, which
  // must still be valid, without a tag.
  ~CApeStreamEncoder() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IEncoder: 0 or -1. Start takes 1 or 2 channels of 8, 16 or 24 bits.
  // Encode returns -1 for every failure of the compressor. Finish without
  // a stream: 0; with a stream of no sample frames: -1 (no decoder takes
  // one); then the tags present at that moment are appended.
  STDMETHODIMP_(int) Start(ISinkByteStream* sink, const WAVEFORMATEX* format) override;
  STDMETHODIMP_(int) Encode(BYTE* pcm, int bytes) override;
  STDMETHODIMP_(int) Finish() override;
  STDMETHODIMP_(int) SetTitle(const wchar_t* value) override;
  STDMETHODIMP_(int) SetArtist(const wchar_t* value) override;
  STDMETHODIMP_(int) SetAlbum(const wchar_t* value) override;
  STDMETHODIMP_(int) SetTag(const wchar_t* name, const wchar_t* value) override;

  // IApeStreamEncoder
  STDMETHODIMP_(int) SetCompressionLevel(int level) override;

 private:
  int writeApeTag();

  std::unique_ptr<IAPECompress> m_compressor;
  ClientWrapper m_io;
  int m_compressionLevel;
  CWideTagList m_tags;
};
