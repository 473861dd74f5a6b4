// The host's renderer.
#include "host/testhost/renderer_filter.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {
// {3B1E7A4C-9D2F-4C61-A8E5-60F1C2D3B4A5}
AK_DEFINE_GUID(CLSID_HostRenderer, 0x3b1e7a4c, 0x9d2f, 0x4c61, 0xa8, 0xe5, 0x60,
               0xf1, 0xc2, 0xd3, 0xb4, 0xa5);

void put16(std::vector<BYTE>& out, unsigned v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void put32(std::vector<BYTE>& out, unsigned long v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void putTag(std::vector<BYTE>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}
}  // namespace

// ---------------------------------------------------------------------------
// CRendererPin

CRendererPin::CRendererPin(CRendererFilter* filter, CCritSec* lock,
                           HRESULT* phr)
    : CBaseInputPin(L"Host renderer pin", filter, lock, phr, L"In"),
      m_renderer(filter) {}

HRESULT CRendererPin::CheckMediaType(const CMediaType* pmt) {
  if (m_renderer->m_acceptAnything) return S_OK;
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) || !pmt->pbFormat ||
      pmt->cbFormat < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, pmt->pbFormat, sizeof(wfx));
  if (wfx.wFormatTag == WAVE_FORMAT_PCM) return S_OK;
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      pmt->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, pmt->pbFormat, sizeof(ext));
    if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CRendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  CRendererFilter* r = m_renderer;
  std::lock_guard<std::mutex> lock(r->m_mutex);
  ++r->m_receives;
  if (r->m_failAt != 0 && r->m_receives == r->m_failAt) return r->m_failWith;
  ReceivedSample s;
  const AM_SAMPLE2_PROPERTIES& p = m_SampleProps;
  s.hasTime = (p.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  s.hasStop = (p.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  s.start = p.tStart;
  s.stop = p.tStop;
  s.syncPoint = (p.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  s.discontinuity = (p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  s.preroll = (p.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  BYTE* data = nullptr;
  LONG length = pSample->GetActualDataLength();
  if (length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data) {
    s.length = length;
    s.offset = r->m_pcm.size();
    r->m_pcm.insert(r->m_pcm.end(), data, data + length);
  } else {
    s.offset = r->m_pcm.size();
  }
  r->m_samples.push_back(s);
  return S_OK;
}

STDMETHODIMP CRendererPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  {
    std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
    ++m_renderer->m_endOfStreams;
    m_renderer->m_eosPending = true;
  }
  m_renderer->deliverCompleteIfDue();
  return S_OK;
}

STDMETHODIMP CRendererPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
  ++m_renderer->m_beginFlushes;
  // A flush discards a pending end of stream.
  m_renderer->m_eosPending = false;
  m_renderer->m_completeSent = false;
  return hr;
}

STDMETHODIMP CRendererPin::EndFlush() {
  HRESULT hr = CBaseInputPin::EndFlush();
  std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
  ++m_renderer->m_endFlushes;
  return hr;
}

STDMETHODIMP CRendererPin::NewSegment(REFERENCE_TIME tStart,
                                      REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
  m_renderer->m_segments.push_back({tStart, tStop, dRate});
  return S_OK;
}

// ---------------------------------------------------------------------------
// CRendererFilter

CRendererFilter::CRendererFilter(bool acceptAnything)
    : CBaseFilter(L"Host renderer", nullptr, &m_lock, CLSID_HostRenderer),
      m_pin(this, &m_lock, nullptr),
      m_acceptAnything(acceptAnything) {}

CRendererFilter* CRendererFilter::Create(bool acceptAnything) {
  CRendererFilter* r = new CRendererFilter(acceptAnything);
  r->AddRef();
  return r;
}

STDMETHODIMP CRendererFilter::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eosPending = false;
  m_completeSent = false;
  return hr;
}

STDMETHODIMP CRendererFilter::Run(REFERENCE_TIME tStart) {
  HRESULT hr = CBaseFilter::Run(tStart);
  if (SUCCEEDED(hr)) deliverCompleteIfDue();
  return hr;
}

// A renderer reports the end of its stream when it runs: at once when it
// arrives while running, else when Run comes.
void CRendererFilter::deliverCompleteIfDue() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_eosPending || m_completeSent || m_State != State_Running) return;
    m_completeSent = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CRendererFilter::failReceive(int n, HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failAt = n > 0 ? m_receives + n : 0;
  m_failWith = hr;
}

std::vector<BYTE> CRendererFilter::pcm() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pcm;
}

std::vector<ReceivedSample> CRendererFilter::samples() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

std::vector<NewSegmentCall> CRendererFilter::newSegments() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_segments;
}

int CRendererFilter::beginFlushes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_beginFlushes;
}

int CRendererFilter::endFlushes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endFlushes;
}

int CRendererFilter::endOfStreams() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endOfStreams;
}

std::vector<BYTE> CRendererFilter::waveFormat() {
  CAutoLock lock(&m_lock);
  if (!m_pin.IsConnected()) return {};
  const CMediaType& mt = m_pin.CurrentMediaType();
  if (!mt.pbFormat) return {};
  return std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

bool CRendererFilter::writeWav(const std::string& path) {
  std::vector<BYTE> format = waveFormat();
  if (format.size() < sizeof(WAVEFORMATEX)) return false;
  std::vector<BYTE> file = makeWavFile(format, pcm());
  if (file.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<BYTE> makeWavFile(const std::vector<BYTE>& format,
                              const std::vector<BYTE>& pcm) {
  if (format.size() < sizeof(WAVEFORMATEX)) return {};
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, format.data(), sizeof(wfx));
  DWORD channelMask = 0;
  WORD validBits = wfx.wBitsPerSample;
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      format.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format.data(), sizeof(ext));
    channelMask = ext.dwChannelMask;
    validBits = ext.Samples.wValidBitsPerSample;
  }
  const bool extensible = wfx.nChannels > 2 || wfx.wBitsPerSample > 16;
  if (channelMask == 0 && extensible) {
    static const DWORD masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    channelMask = wfx.nChannels < 9 ? masks[wfx.nChannels] : 0;
  }
  // RIFF sizes are 32-bit; the data chunk is padded to an even length.
  if (pcm.size() > 0xFFFFFF00u) return {};
  const DWORD fmtSize = extensible ? 40 : 16;
  const DWORD dataSize = static_cast<DWORD>(pcm.size());
  const DWORD pad = dataSize & 1;

  std::vector<BYTE> out;
  out.reserve(12 + 8 + fmtSize + 8 + dataSize + pad);
  putTag(out, "RIFF");
  put32(out, 4 + 8 + fmtSize + 8 + dataSize + pad);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, fmtSize);
  put16(out, extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
  put16(out, wfx.nChannels);
  put32(out, wfx.nSamplesPerSec);
  put32(out, wfx.nAvgBytesPerSec);
  put16(out, wfx.nBlockAlign);
  put16(out, wfx.wBitsPerSample);
  if (extensible) {
    put16(out, 22);
    put16(out, validBits ? validBits : wfx.wBitsPerSample);
    put32(out, channelMask);
    const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM;
    put32(out, sub.Data1);
    put16(out, sub.Data2);
    put16(out, sub.Data3);
    out.insert(out.end(), sub.Data4, sub.Data4 + 8);
  }
  putTag(out, "data");
  put32(out, dataSize);
  out.insert(out.end(), pcm.begin(), pcm.end());
  if (pad) out.push_back(0);
  return out;
}

}  // namespace host
