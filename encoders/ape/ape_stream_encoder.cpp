// The APE stream encoder.
#include "encoders/ape/ape_stream_encoder.h"

#include <new>

#include "platform/ape/ape_tag.h"

// Turns PCM into an APE stream written through the host's sink and then appends the stored tags.
// Start points m_io at the sink and gives it to a compressor, Encode feeds that compressor, and
// Finish completes the stream, drops the compressor and writes the tag through the same m_io. A
// non-null m_compressor marks an open stream. The setters only store values, so the level must be
// set before Start and the tags before Finish.
int ClientWrapper::Open(const wchar_t*) { return 0; }
int ClientWrapper::Close() { return 0; }
int ClientWrapper::Create(const wchar_t*) { return 0; }
int ClientWrapper::Delete() { return 0; }
int ClientWrapper::SetEOF() { return 0; }
int ClientWrapper::GetName(wchar_t*) { return 0; }

// The sink reads everything or fails, so the count reported on success is the request itself; on
// failure *bytesRead is left untouched.
int ClientWrapper::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
  if (!m_sink || m_sink->Read(buffer, bytes) != 0) return -1;
  if (bytesRead) *bytesRead = bytes;
  return 0;
}

int ClientWrapper::Write(const void* buffer, unsigned int bytes, unsigned int* bytesWritten) {
  if (!m_sink || m_sink->Write(buffer, bytes) != 0) return -1;
  if (bytesWritten) *bytesWritten = bytes;
  return 0;
}

int ClientWrapper::Seek(int distance, unsigned int moveMethod) {
  if (!m_sink) return -1;
  return static_cast<int>(m_sink->Seek(static_cast<LONGLONG>(distance), moveMethod, nullptr));
}

int ClientWrapper::GetPosition() {
  ULONGLONG position = 0;
  // The sink has no call that only tells the position, so a move of 0 bytes from the current
  // position (origin 1) asks for it.
  if (!m_sink || m_sink->Seek(0, 1, &position) != 0) return -1;
  return static_cast<int>(static_cast<uint32_t>(position));
}

int ClientWrapper::GetSize() { return -1; }

CUnknown* CALLBACK CApeStreamEncoder::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  CApeStreamEncoder* encoder = nullptr;
  try {
    encoder = new CApeStreamEncoder();
  } catch (const std::bad_alloc&) {
    encoder = nullptr;
  }
  if (phr) *phr = encoder ? S_OK : E_OUTOFMEMORY;
  return encoder;
}

CApeStreamEncoder::CApeStreamEncoder() : CUnknown(L"ApeEncoder", nullptr), m_compressionLevel(2000) {}

CApeStreamEncoder::~CApeStreamEncoder() {
  // Calls the compressor directly, so no tag is written. This has to happen in the body: m_io is
  // declared after m_compressor and is therefore destroyed before it.
  if (m_compressor) m_compressor->Finish(nullptr, 0, 0);
}

STDMETHODIMP CApeStreamEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IEncoder)) return GetInterface(static_cast<IEncoder*>(this), ppv);
  if (IsEqualIID(riid, IID_IApeStreamEncoder)) return GetInterface(static_cast<IApeStreamEncoder*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(int) CApeStreamEncoder::SetCompressionLevel(int level) {
  m_compressionLevel = level;
  return 0;
}

STDMETHODIMP_(int) CApeStreamEncoder::Start(ISinkByteStream* sink, const WAVEFORMATEX* format) {
  if (!sink || !format || m_compressor) return -1;
  if (format->nChannels < 1 || format->nChannels > 2) return -1;
  if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16 && format->wBitsPerSample != 24) return -1;
  // Held locally until StartEx succeeds, so a failed start destroys it and leaves m_compressor
  // null for another try.
  std::unique_ptr<CAPECompress> compressor(new (std::nothrow) CAPECompress());
  if (!compressor) return -1;
  // Set before StartEx, so that anything the compressor writes while starting reaches the sink.
  m_io.m_sink = sink;
  if (compressor->StartEx(&m_io, format, APE_MAX_AUDIO_BYTES_UNKNOWN, m_compressionLevel, nullptr,
                          APE_CREATE_WAV_HEADER_ON_DECOMPRESSION) != 0) {
    // Nothing half made stays behind.
    m_io.m_sink = nullptr;
    return -1;
  }
  m_compressor = std::move(compressor);
  return 0;
}

STDMETHODIMP_(int) CApeStreamEncoder::Encode(BYTE* pcm, int bytes) {
  if (!m_compressor) return -1;
  // The library's codes are positive; the host counts only 0 as success.
  return m_compressor->AddData(pcm, bytes) == 0 ? 0 : -1;
}

STDMETHODIMP_(int) CApeStreamEncoder::Finish() {
  if (!m_compressor) return 0;
  const int result = m_compressor->Finish(nullptr, 0, 0);
  // Dropped whatever the result was, so a new Start is possible even after a failure; the tag
  // follows only a stream that completed.
  m_compressor.reset();
  if (result != 0) return -1;
  return writeApeTag();
}

int CApeStreamEncoder::writeApeTag() {
  // Analysis off: nothing is read from the sink.
  CAPETag tag(&m_io, FALSE);
  // The list is not emptied, so a second stream from this object carries the same tags. A refused
  // field returns before Save.
  for (int i = 0; i < m_tags.size(); ++i) {
    const CWideTagList::Pair pair = m_tags.getAt(i);
    // An empty value stores nothing: APEv2 has no empty items.
    if (tag.SetFieldString(pair.first.c_str(), pair.second.c_str()) != 0) return -1;
  }
  return tag.Save() == 0 ? 0 : -1;
}

STDMETHODIMP_(int) CApeStreamEncoder::SetTitle(const wchar_t* value) {
  m_tags.set(L"Title", value);
  return 0;
}

STDMETHODIMP_(int) CApeStreamEncoder::SetArtist(const wchar_t* value) {
  m_tags.set(L"Artist", value);
  return 0;
}

STDMETHODIMP_(int) CApeStreamEncoder::SetAlbum(const wchar_t* value) {
  m_tags.set(L"Album", value);
  return 0;
}

STDMETHODIMP_(int) CApeStreamEncoder::SetTag(const wchar_t* name, const wchar_t* value) {
  m_tags.set(name, value);
  return 0;
}
