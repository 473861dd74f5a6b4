// The host's renderer.
#include "host/testhost/renderer_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {
// {3B1E7A4C-9D2F-4C61-A8E5-60F1C2D3B4A5}
AK_DEFINE_GUID(CLSID_HostRenderer, 0x3b1e7a4c, 0x9d2f, 0x4c61, 0xa8, 0xe5, 0x60,
               0xf1, 0xc2, 0xd3, 0xb4, 0xa5);

// WAV fields are little-endian: 0x1234 goes out as 34 12, whatever the byte order of the machine.
void put16(std::vector<BYTE>& out, unsigned v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void put32(std::vector<BYTE>& out, unsigned long v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so `tag` must have at least four.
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
  // Lets a test connect types that are not PCM. Such data can be kept in memory, but the WAV
  // writers still need a wave format.
  if (m_renderer->m_acceptAnything) return S_OK;
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) || !pmt->pbFormat ||
      pmt->cbFormat < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx;
  // Copied out rather than cast, since the format block is plain bytes with no promise of
  // alignment.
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

// The base class goes first: it refuses samples while flushing or stopped and fills m_SampleProps,
// which the code below reads. Its S_FALSE is passed on like an error, and such a sample is not
// counted.
STDMETHODIMP CRendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  CRendererFilter* r = m_renderer;
  std::unique_lock<std::mutex> lock(r->m_mutex);
  ++r->m_receives;
  // The sample chosen by failReceive is counted but neither kept nor recorded. The test is for
  // equality, so the ones after it are taken again.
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
  // Taken before keep() adds the data, so it is where this sample's bytes begin. After samples of
  // 400 and 200 bytes the third has offset 600.
  s.offset = static_cast<size_t>(r->bytesKept());
  if (length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data) {
    s.length = length;
    // The connected type holds still while samples flow.
    if (!r->keep(data, length, m_mt)) {
      // Told once; the graph stops on it.
      const bool tell = !r->m_abortSent;
      r->m_abortSent = true;
      // NotifyEvent calls out to the graph, so m_mutex must not be held across it.
      lock.unlock();
      if (tell) r->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
      return E_FAIL;
    }
  }
  r->record(s);
  return S_OK;
}

STDMETHODIMP CRendererPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  {
    std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
    ++m_renderer->m_endOfStreams;
    m_renderer->m_eosPending = true;
    // What has played so far is a complete file on disk.
    WavFileWriter* output = m_renderer->m_output.get();
    // The writer stays open: samples that follow, after a flush for example, are appended and the
    // sizes written again.
    if (output && output->isOpen()) output->patchSizes();
  }
  // Called after the block above has let go of m_mutex, which this method takes itself and which
  // can't be locked twice by one thread.
  m_renderer->deliverCompleteIfDue();
  return S_OK;
}

STDMETHODIMP CRendererPin::BeginFlush() {
  // The base class marks the pin as flushing first, so new samples are turned away before the end
  // of stream state is cleared.
  HRESULT hr = CBaseInputPin::BeginFlush();
  std::lock_guard<std::mutex> lock(m_renderer->m_mutex);
  ++m_renderer->m_beginFlushes;
  // A flush discards a pending end of stream.
  m_renderer->m_eosPending = false;
  // Lets the next end of stream, after a seek, send its own EC_COMPLETE.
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

// The end of stream state goes, so the next Run does not report an old end. Samples, data and
// counters stay for the test to read.
STDMETHODIMP CRendererFilter::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eosPending = false;
  m_completeSent = false;
  return hr;
}

STDMETHODIMP CRendererFilter::Run(REFERENCE_TIME tStart) {
  // The base class must set m_State to running first, or deliverCompleteIfDue would see the old
  // state and send nothing.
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
    // Set under the lock and before the event goes out, so that Run and the streaming thread,
    // arriving together, can't both send it.
    m_completeSent = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CRendererFilter::failReceive(int n, HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // `n` counts from the next sample: with 5 received, 1 makes the sixth fail. Zero or less turns
  // the failure off.
  m_failAt = n > 0 ? m_receives + n : 0;
  m_failWith = hr;
}

void CRendererFilter::setOutputFile(const std::string& path, SampleRecords records) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_outputPath = path;
  // Nothing is opened yet, as the wave format is only needed with the first data. A writer already
  // there is destroyed, which finishes its file.
  m_output.reset(new WavFileWriter());
  m_abortSent = false;
  m_records = records;
  if (records == SampleRecords::kSummary) {
    m_samples.clear();
    m_samples.shrink_to_fit();
  }
}

bool CRendererFilter::closeOutput() {
  // waveFormat takes the filter lock, so it is called before m_mutex is locked and the two are not
  // held together.
  const std::vector<BYTE> format = waveFormat();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_output) return false;
  // No sample came: an empty file still.
  if (!m_output->isOpen() && !m_output->failed()) m_output->open(m_outputPath, format);
  return m_output->finish();
}

std::string CRendererFilter::outputError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_output ? m_output->error() : std::string();
}

// The caller must hold m_mutex. The file is opened by the first data, with the format of the type
// connected then. Once the writer has failed, every later sample gets false, which Receive turns
// into E_FAIL.
bool CRendererFilter::keep(const BYTE* data, LONG length, const AM_MEDIA_TYPE& type) {
  if (!m_output) {
    m_pcm.insert(m_pcm.end(), data, data + length);
    return true;
  }
  if (m_output->failed()) return false;
  if (!m_output->isOpen()) {
    std::vector<BYTE> format;
    if (type.pbFormat) format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
    if (!m_output->open(m_outputPath, format)) return false;
  }
  return m_output->append(data, static_cast<size_t>(length));
}

void CRendererFilter::record(const ReceivedSample& sample) {
  // The count is tested before it goes up, so only the first sample sets the time. Count and last
  // sample are kept in summary mode too.
  if (m_sampleCount++ == 0) m_firstSampleArrival = std::chrono::steady_clock::now();
  m_lastSample = sample;
  if (m_records == SampleRecords::kEvery) m_samples.push_back(sample);
}

// Takes no lock itself, because its callers, Receive and bytesReceived, already hold m_mutex.
unsigned long long CRendererFilter::bytesKept() const {
  return m_output ? m_output->dataSize() : m_pcm.size();
}

std::vector<BYTE> CRendererFilter::pcm() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pcm;
}

std::vector<ReceivedSample> CRendererFilter::samples() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

size_t CRendererFilter::sampleCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sampleCount;
}

unsigned long long CRendererFilter::bytesReceived() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return bytesKept();
}

bool CRendererFilter::lastSample(ReceivedSample* sample) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With no sample yet, the caller's struct is left untouched.
  if (m_sampleCount == 0) return false;
  *sample = m_lastSample;
  return true;
}

std::chrono::steady_clock::time_point CRendererFilter::firstSampleArrival() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstSampleArrival;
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

// The filter lock keeps the connection from changing while the format is copied. The result is
// empty for an unconnected pin, so it must be asked for before disconnecting.
std::vector<BYTE> CRendererFilter::waveFormat() {
  CAutoLock lock(&m_lock);
  if (!m_pin.IsConnected()) return {};
  const CMediaType& mt = m_pin.CurrentMediaType();
  if (!mt.pbFormat) return {};
  return std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

// Writes the PCM held in memory; data that went to an output file is not part of it.
bool CRendererFilter::writeWav(const std::string& path) {
  std::vector<BYTE> format = waveFormat();
  if (format.size() < sizeof(WAVEFORMATEX)) return false;
  std::vector<BYTE> file = makeWavFile(format, pcm());
  if (file.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose is called first so the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

std::vector<BYTE> makeWavHeader(const std::vector<BYTE>& format,
                                unsigned long long dataSize) {
  if (format.size() < sizeof(WAVEFORMATEX)) return {};
  // RIFF sizes are 32-bit; the data chunk is padded to an even length.
  if (dataSize > WavFileWriter::kMaxDataSize) return {};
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
  // Decided by the channels and bits, not by the source's tag: 16-bit stereo that came as
  // extensible is written as plain PCM, without its channel mask.
  const bool extensible = wfx.nChannels > 2 || wfx.wBitsPerSample > 16;
  if (channelMask == 0 && extensible) {
    // Used only when the source gave no mask, and indexed by channel count. Each entry has as many
    // bits set as there are channels: 0x3F for 6. Nine or more channels get 0.
    static const DWORD masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    channelMask = wfx.nChannels < 9 ? masks[wfx.nChannels] : 0;
  }
  const DWORD fmtSize = extensible ? 40 : 16;
  const DWORD size = static_cast<DWORD>(dataSize);
  const DWORD pad = size & 1;

  std::vector<BYTE> out;
  out.reserve(12 + 8 + fmtSize + 8);
  putTag(out, "RIFF");
  // Counts all that follows this field, the pad byte included, while the data chunk's own size
  // leaves the pad out. For 1001 bytes of 16-bit stereo this is 4 + 8 + 16 + 8 + 1001 + 1 = 1038,
  // in a file of 1046 bytes.
  put32(out, 4 + 8 + fmtSize + 8 + size + pad);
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
    // The bytes after this field: 2 for the valid bits, 4 for the mask and 16 for the GUID. With
    // the 18 up to here they make the 40 of fmtSize.
    put16(out, 22);
    put16(out, validBits ? validBits : wfx.wBitsPerSample);
    put32(out, channelMask);
    const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM;
    // The GUID's first three fields are little-endian numbers; the last eight bytes go out in
    // their own order.
    put32(out, sub.Data1);
    put16(out, sub.Data2);
    put16(out, sub.Data3);
    out.insert(out.end(), sub.Data4, sub.Data4 + 8);
  }
  putTag(out, "data");
  put32(out, size);
  return out;
}

std::vector<BYTE> makeWavFile(const std::vector<BYTE>& format,
                              const std::vector<BYTE>& pcm) {
  std::vector<BYTE> out = makeWavHeader(format, pcm.size());
  if (out.empty()) return out;
  out.reserve(out.size() + pcm.size() + 1);
  out.insert(out.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) out.push_back(0);
  return out;
}

// ---------------------------------------------------------------------------
// WavFileWriter

WavFileWriter::WavFileWriter(unsigned long long maxDataSize)
    : m_maxDataSize(maxDataSize < kMaxDataSize ? maxDataSize : kMaxDataSize) {}

WavFileWriter::~WavFileWriter() {
  if (m_file) finish();
}

// The first error is kept, since later ones tend to follow from it. Returns false so that callers
// can return the call itself.
bool WavFileWriter::fail(const std::string& what) {
  if (m_error.empty()) m_error = what;
  return false;
}

// Must directly follow the failed call, before anything else can change errno.
bool WavFileWriter::failWithErrno() {
  return fail("cannot write " + m_path + ": " + std::strerror(errno));
}

bool WavFileWriter::open(const std::string& path, const std::vector<BYTE>& format) {
  if (m_file || failed()) return fail("cannot write " + path + ": the writer is in use");
  m_path = path;
  // Checked before fopen, so a missing format does not empty a file already at that path.
  if (format.size() < sizeof(WAVEFORMATEX))
    return fail("cannot write " + path + ": no wave format");
  m_format = format;
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) return failWithErrno();
  // The block is the buffer: every write goes to the file as it stands.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  m_block.reserve(kBlockSize);
  return writeHeader();
}

// The header for the data so far, at the start; the file position is left
// where the next PCM goes.
bool WavFileWriter::writeHeader() {
  // The format doesn't change while the file is open, so each header has the same length and
  // rewriting it doesn't touch the PCM behind it.
  const std::vector<BYTE> header = makeWavHeader(m_format, m_dataSize);
  if (header.empty()) return fail("cannot write " + m_path + ": no header for this data");
  if (std::fseek(m_file, 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), m_file) != header.size() ||
      std::fseek(m_file, 0, SEEK_END) != 0)
    return failWithErrno();
  // Steps back over the pad byte so that the next PCM replaces it; left in place, it would become
  // a stray byte within the data.
  if (m_padded && std::fseek(m_file, -1, SEEK_END) != 0) return failWithErrno();
  return true;
}

bool WavFileWriter::writeBlock() {
  if (m_block.empty()) return true;
  // The block goes over the pad byte (writeHeader left the position there).
  m_padded = false;
  const size_t written = std::fwrite(m_block.data(), 1, m_block.size(), m_file);
  // What did not reach the file is not counted.
  m_dataSize -= m_block.size() - written;
  const bool ok = written == m_block.size();
  m_block.clear();
  return ok || failWithErrno();
}

bool WavFileWriter::append(const BYTE* data, size_t length) {
  if (!m_file || failed()) return false;
  // Written as a subtraction so that no sum can overflow; m_dataSize does not pass the limit, so
  // it can't wrap. The piece is refused whole: with a limit of 1000 and 900 held, 200 more bytes
  // leave the file at 900.
  if (length > m_maxDataSize - m_dataSize) {
    // Keep what fits in a file whose header counts it, and stop.
    patchSizes();
    return fail("cannot write " + m_path + ": the PCM passes the " +
                std::to_string(m_maxDataSize) + " bytes a WAV file can hold; stopped after " +
                std::to_string(m_dataSize) + " bytes");
  }
  while (length > 0) {
    // Only with an empty block, or the piece would overtake bytes still waiting. With the block
    // half full, a piece two blocks long first fills and writes it, then its last block and a half
    // go straight out.
    if (m_block.empty() && length >= kBlockSize) {
      // A large piece goes to the file whole.
      m_padded = false;
      const size_t written = std::fwrite(data, 1, length, m_file);
      m_dataSize += written;
      return written == length || failWithErrno();
    }
    const size_t n = std::min(length, kBlockSize - m_block.size());
    m_block.insert(m_block.end(), data, data + n);
    m_dataSize += n;
    data += n;
    length -= n;
    if (m_block.size() == kBlockSize && !writeBlock()) return false;
  }
  return true;
}

// Brings the file on disk up to date and can be called again between appends. After a failure the
// waiting block is skipped, but the header is still written for the data that did reach the file.
bool WavFileWriter::patchSizes() {
  if (!m_file) return false;
  if (!failed() && !writeBlock()) return false;
  if (std::fseek(m_file, 0, SEEK_END) != 0) return failWithErrno();
  // m_padded stops a second call from adding another pad. After 101 bytes one zero is added; 2
  // more bytes then start over that zero, and the 103 get a new one.
  if ((m_dataSize & 1) && !m_padded) {
    if (std::fputc(0, m_file) == EOF) return failWithErrno();
    m_padded = true;
  }
  if (!writeHeader()) return false;
  if (std::fflush(m_file) != 0) return failWithErrno();
  return true;
}

bool WavFileWriter::finish() {
  if (!m_file) return fail("cannot write " + m_path + ": not open");
  bool ok = patchSizes();
  // The file is closed even when the patch failed, and that first error stays the one reported.
  if (std::fclose(m_file) != 0 && ok) ok = failWithErrno();
  m_file = nullptr;
  // An earlier write failure still makes this false, though the header itself may have been
  // patched well.
  return ok && !failed();
}

}  // namespace host
