// The DTS/AC-3 decoder filter over the kit's decoding graph.
#include "decoders/dts/dts_decoder.h"

#include <cstring>
#include <limits>
#include <new>

#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "framework/one_second_buffers.h"
#include "framework/pcm_media_type.h"
#include "framework/wave_format.h"

namespace {

// Carries DTS and AC-3 input through the decoding graph to the output pin. CheckInputType on an
// unconnected pin hands the announced format to the graph through setInputFormat. While streaming,
// Receive wraps each sample's bytes in a chunk tagged with m_inputSpeakers, and deliverOutput then
// drains the graph. The chunk being drained and the offset into it are members, so a drain cut
// short can resume on the next call. NewSegment clears the chunk, the offset and the clock
// together, since each describes the same unfinished output.
const LONG kOutputBufferCount = 8;

bool isInputSubtype(const GUID& subtype) {
  return IsEqualGUID(subtype, MEDIASUBTYPE_DTS) || IsEqualGUID(subtype, FORMAT_DolbyAC3);
}

bool isAcceptedInput(const CMediaType* mt) {
  return mt && IsEqualGUID(*mt->Type(), MEDIATYPE_Audio) && isInputSubtype(*mt->Subtype());
}


}  // namespace

CUnknown* CALLBACK CDtsDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CDtsDecoder* decoder = new (std::nothrow) CDtsDecoder(outer);
  if (!decoder && phr) *phr = E_OUTOFMEMORY;
  return decoder;
}

CDtsDecoder::CDtsDecoder(LPUNKNOWN outer)
    : CTransformFilter(L"DtsDecoder", outer, CLSID_DtsDecoder),
      m_graph(new valib::DVDGraph),
      m_inputSpeakers(new valib::Speakers(valib::kFormatUnknown, 0, 0, 1.0)),
      m_outputChunk(new valib::Chunk) {}

CDtsDecoder::~CDtsDecoder() {}

HRESULT CDtsDecoder::CheckInputType(const CMediaType* mtIn) {
  if (!isAcceptedInput(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A connected pin gets its answer before setInputFormat runs, so checking a type again in
  // mid-stream does not reset the graph and lose what it holds.
  if (m_pInput && m_pInput->IsConnected()) return S_OK;
  WAVEFORMATEX format;
  if (!readWaveFormat(*mtIn, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  return setInputFormat(mtIn);
}

HRESULT CDtsDecoder::setInputFormat(const CMediaType* mt) {
  WAVEFORMATEX format;
  if (!mt || !readWaveFormat(*mt, &format)) return E_FAIL;
  // No PCM can be sized or timed without channels and a rate.
  if (format.nBlockAlign == 0 || format.nChannels == 0 || format.nSamplesPerSec == 0)
    return E_FAIL;
  // Receive reads m_inputSpeakers and drives the graph under this same lock, so the format cannot
  // change halfway through a sample.
  CAutoLock lock(&m_csReceive);
  *m_inputSpeakers =
      valib::Speakers(format.wFormatTag, 0, static_cast<int>(format.nSamplesPerSec), -1);
  m_graph->setInput(*m_inputSpeakers);
  m_graph->reset();
  return S_OK;
}

HRESULT CDtsDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!isAcceptedInput(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!mtOut || !IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CDtsDecoder::GetMediaType(int position, CMediaType* mediaType) {
  // The graph delivers 16-bit samples whatever the input announces.
  return getPcm16MediaTypeForInput(position, m_pInput, PcmTypeOffer::kExtensibleThenPlain,
                                   mediaType);
}

HRESULT CDtsDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!m_pInput || !m_pOutput) return E_UNEXPECTED;
  return decideOneSecondBuffers(m_pInput, m_pOutput->CurrentMediaType(), kOutputBufferCount,
                                allocator, properties);
}

HRESULT CDtsDecoder::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_csReceive);
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  // An empty sample is accepted without touching the graph; its discontinuity flag is not looked
  // at.
  if (length <= 0) return S_OK;
  const bool discontinuity = sample->IsDiscontinuity() == S_OK;

  valib::Chunk chunk;
  chunk.set(*m_inputSpeakers, data, static_cast<size_t>(length));
  m_graph->process(chunk);
  return deliverOutput(discontinuity);
}

HRESULT CDtsDecoder::deliverOutput(bool discontinuity) {
  WAVEFORMATEX format;
  // A type that cannot be read leaves the format all zero. The byte rate is then 0 and the samples
  // get equal start and stop times.
  if (!readWaveFormat(m_pOutput->CurrentMediaType(), &format)) std::memset(&format, 0, sizeof(format));
  // The leading cast makes the whole product 64-bit. 16-bit stereo at 48000 Hz gives 2 * 2 * 48000
  // = 192000 bytes per second.
  const int64_t bytesPerSecond = static_cast<int64_t>(format.wBitsPerSample / 8) *
                                 format.nChannels * format.nSamplesPerSec;
  for (;;) {
    // This is the normal way out: both the graph and the chunk taken from it are used up. The
    // other ways out are a failing buffer or a Deliver that does not return S_OK.
    if (m_graph->isEmpty() && m_outputChunk->empty()) return S_OK;
    if (m_outputChunk->empty()) {
      m_outputOffset = 0;
      m_graph->getChunk(m_outputChunk.get());
      continue;
    }
    const int64_t remaining = static_cast<int64_t>(m_outputChunk->size) - m_outputOffset;
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    hr = out->GetPointer(&target);
    // A buffer without room would make n 0, and the loop would never get through the chunk.
    if (SUCCEEDED(hr) && out->GetSize() <= 0) hr = E_FAIL;
    if (FAILED(hr)) {
      out->Release();
      return hr;
    }
    // A chunk larger than the buffer is spread over several samples. With 10000 bytes remaining
    // and buffers of 4000, the passes copy 4000, 4000 and 2000 bytes, and the last one clears the
    // chunk.
    const int64_t n = out->GetSize() < remaining ? out->GetSize() : remaining;
    std::memcpy(target, m_outputChunk->data + m_outputOffset, static_cast<size_t>(n));
    if (n == remaining) {
      m_outputOffset = 0;
      m_outputChunk->clear();
    } else {
      m_outputOffset += static_cast<int>(n);
    }

    // Without a byte rate (a peer's type of 0 bits) the samples carry no
    // duration.
    REFERENCE_TIME start = m_outputTime;
    // Times are in units of 100 ns, hence the factor of 10000000. At 192000 bytes per second,
    // 19200 bytes last 1000000 units, a tenth of a second.
    REFERENCE_TIME stop = bytesPerSecond > 0 ? start + n * 10000000 / bytesPerSecond : start;
    out->SetTime(&start, &stop);
    out->SetMediaTime(nullptr, nullptr);
    out->SetDiscontinuity(discontinuity);
    discontinuity = false;
    out->SetSyncPoint(TRUE);
    out->SetActualDataLength(static_cast<LONG>(n));
    hr = m_pOutput->Deliver(out);
    out->Release();
    // S_FALSE ends the loop as well as a failure does: downstream uses it to say that it wants no
    // more data. The clock moves on only after S_OK.
    if (hr != S_OK) return hr;
    m_outputTime = stop;
  }
}

HRESULT CDtsDecoder::EndOfStream() {
  CAutoLock lock(&m_csReceive);
  // The graph may hold a last frame that no header followed.
  m_graph->flush();
  // The result is dropped on purpose of order: end of stream must reach downstream even when the
  // last output could not be delivered.
  if (m_pOutput && m_pOutput->IsConnected()) deliverOutput(false);
  return CTransformFilter::EndOfStream();
}

HRESULT CDtsDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&m_csReceive);
  m_outputOffset = 0;
  m_graph->reset();
  m_outputChunk->clear();
  m_outputChunk->speakers = *m_inputSpeakers;
  m_outputTime = 0;
  return CTransformFilter::NewSegment(start, stop, rate);
}
