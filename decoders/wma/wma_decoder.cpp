// The WMA decoder filter over the system's WMA decoder object.
#include "decoders/wma/wma_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "decoders/wma/media_buffer.h"
#include "framework/class_ids.h"
#include "framework/one_second_buffers.h"
#include "framework/pcm_media_type.h"
#include "framework/wave_format.h"
#include "framework/wave_subtypes.h"
#include "platform/dshow/mmreg.h"
#include "platform/library_loader.h"
#include "platform/wmadmod/wma_dmo.h"

namespace {

const LONG kOutputBufferCount = 8;
// REFERENCE_TIME counts 100-nanosecond units, so one second is 10,000,000 of them.
const REFERENCE_TIME kUnits = 10000000;

// Tried in this order.
const GUID* const kInputSubtypes[] = {&MEDIASUBTYPE_WAVE_MSAUDIO1, &MEDIASUBTYPE_WAVE_WMAUDIO2,
                                      &MEDIASUBTYPE_WAVE_WMAUDIO3,
                                      &MEDIASUBTYPE_WAVE_WMAUDIO_LOSSLESS};

bool isWmaAudio(const CMediaType* type) {
  if (!type || !IsEqualGUID(*type->Type(), MEDIATYPE_Audio)) return false;
  for (const GUID* subtype : kInputSubtypes)
    if (IsEqualGUID(*type->Subtype(), *subtype)) return true;
  return false;
}


// t + d for a duration d >= 0, held to the 64-bit range.
REFERENCE_TIME advance(REFERENCE_TIME t, REFERENCE_TIME d) {
  REFERENCE_TIME sum;
  // As d is not negative, the sum can only pass the upper end, so the maximum is the one clamp
  // needed.
  if (__builtin_add_overflow(t, d, &sum)) return std::numeric_limits<REFERENCE_TIME>::max();
  return sum;
}

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);

}  // namespace

CUnknown* CALLBACK CWmaDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CWmaDecoder* filter = new (std::nothrow) CWmaDecoder(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CWmaDecoder::CWmaDecoder(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(L"WmaDecoder", outer, CLSID_WmaDecoder) {
  if (phr) *phr = S_OK;
}

CWmaDecoder::~CWmaDecoder() {
  m_outputBuffer.clear();
  m_staging.clear();
  releaseMediaObject();
}

void CWmaDecoder::releaseMediaObject() {
  // The object goes before the library that holds its code.
  m_mediaObject.Release();
  m_dmoLibrary.reset();
}

const WCHAR* CWmaDecoder::mediaObjectLibrary() const { return WMA_DMO_LIBRARY_NAME; }

// Gets the decoder object straight from the library's exported class factory. The members are set
// only after every step has succeeded, so a failure leaves both unset.
bool CWmaDecoder::createMediaObject() {
  if (m_mediaObject) return true;
  HMODULE module = LoadLibraryW(mediaObjectLibrary());
  if (!module) return false;
  // Declared before the COM pointers below, so on an early return it is destroyed after them: the
  // factory and the object are released while their code is still loaded.
  LibraryHandle library(module, [](HMODULE m) { FreeLibrary(m); });
  // Through the generic function pointer type, as any export is taken.
  GetClassObjectFunction getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (!getClassObject) return false;
  CComPtr<IClassFactory> factory;
  if (FAILED(getClassObject(CLSID_CWMADecMediaObject, IID_IClassFactory,
                            reinterpret_cast<void**>(&factory))) ||
      !factory)
    return false;
  CComPtr<IUnknown> object;
  if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object))) ||
      !object)
    return false;
  CComPtr<IMediaObject> mediaObject;
  if (FAILED(mediaObject.QueryFrom(object, IID_IMediaObject)) || !mediaObject) return false;
  m_dmoLibrary = library;
  m_mediaObject = mediaObject;
  return true;
}

HRESULT CWmaDecoder::CheckInputType(const CMediaType* mtIn) {
  WAVEFORMATEX format;
  if (!isWmaAudio(mtIn) || !readWaveFormat(*mtIn, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A connected pin keeps the object it was set up with, so checking another type during streaming
  // cannot disturb the decoding.
  if (m_pInput && m_pInput->IsConnected()) return S_OK;
  // createMediaObject returns at once when an object exists, so the old one has to go first for
  // each accepted type to start with a fresh object. The last type checked while unconnected is
  // the one left configured.
  releaseMediaObject();
  if (!createMediaObject()) return E_FAIL;
  return setMediaObjectTypes(mtIn);
}

// The order matters: the input type first, then the output type derived from it, and the buffer
// sizes last, since the object can give them only once both types are set.
HRESULT CWmaDecoder::setMediaObjectTypes(const CMediaType* mtIn) {
  if (!m_mediaObject) return E_UNEXPECTED;
  WAVEFORMATEX input;
  if (!mtIn || !readWaveFormat(*mtIn, &input)) return VFW_E_TYPE_NOT_ACCEPTED;

  DMO_MEDIA_TYPE inType = {};
  inType.majortype = MEDIATYPE_Audio;
  inType.subtype = *mtIn->Subtype();
  inType.bFixedSizeSamples = mtIn->IsFixedSize();
  inType.bTemporalCompression = mtIn->IsTemporalCompressed();
  inType.lSampleSize = mtIn->GetSampleSize();
  inType.formattype = FORMAT_WaveFormatEx;
  inType.cbFormat = mtIn->FormatLength();
  // The structure only borrows the format block of mtIn for the call, and nothing here frees it.
  // The cast is needed because the field is not const.
  inType.pbFormat = const_cast<BYTE*>(mtIn->Format());
  HRESULT hr = m_mediaObject->SetInputType(0, &inType, 0);
  if (FAILED(hr)) return hr;

  // The object is always asked for 16 bits, the width GetMediaType
  // announces and the clock counts.
  WAVEFORMATEX pcm = {};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = input.nChannels;
  pcm.nSamplesPerSec = input.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<WORD>(pcm.nChannels * 2);
  // Multiplied in 64 bits because a large rate could wrap the 32-bit field. Stereo at 44100 Hz
  // gives 4 x 44100 = 176400 bytes a second.
  const uint64_t byteRate = static_cast<uint64_t>(pcm.nBlockAlign) * pcm.nSamplesPerSec;
  if (byteRate > 0xFFFFFFFFu) return VFW_E_TYPE_NOT_ACCEPTED;
  pcm.nAvgBytesPerSec = static_cast<DWORD>(byteRate);
  pcm.cbSize = 0;
  DMO_MEDIA_TYPE outType = {};
  outType.majortype = MEDIATYPE_Audio;
  outType.subtype = MEDIASUBTYPE_PCM;
  outType.bFixedSizeSamples = FALSE;
  outType.bTemporalCompression = FALSE;
  outType.lSampleSize = pcm.nBlockAlign;
  outType.formattype = FORMAT_WaveFormatEx;
  outType.cbFormat = sizeof(pcm);
  outType.pbFormat = reinterpret_cast<BYTE*>(&pcm);
  hr = m_mediaObject->SetOutputType(0, &outType, 0);
  if (FAILED(hr)) return hr;

  DWORD inputSize = 0, lookahead = 0, alignment = 0;
  hr = m_mediaObject->GetInputSizeInfo(0, &inputSize, &lookahead, &alignment);
  if (FAILED(hr)) return hr;
  DWORD outputSize = 0;
  hr = m_mediaObject->GetOutputSizeInfo(0, &outputSize, &alignment);
  if (FAILED(hr)) return hr;
  try {
    // Swapping with an empty vector gives up the old capacity as well as any staged bytes, which
    // clear() would not. The reserve that follows is a starting size, not a limit: Receive may
    // grow past it.
    std::vector<BYTE>().swap(m_staging);
    m_staging.reserve(inputSize);
    m_outputBuffer.assign(outputSize, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CWmaDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!isWmaAudio(mtIn) || !mtOut || !IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CWmaDecoder::DecideBufferSize(IMemAllocator* allocator,
                                      ALLOCATOR_PROPERTIES* properties) {
  if (!m_pInput || !m_pOutput) return E_UNEXPECTED;
  return decideOneSecondBuffers(m_pInput, m_pOutput->CurrentMediaType(), kOutputBufferCount,
                                allocator, properties);
}

HRESULT CWmaDecoder::GetMediaType(int position, CMediaType* mediaType) {
  return getPcm16MediaTypeForInput(position, m_pInput, PcmTypeOffer::kExtensibleThenPlain,
                                   mediaType);
}

// Turns a PCM byte count into time, rounded down. For 16-bit stereo at 44100 Hz, 17640 bytes x
// 10000000 / 176400 gives 1000000 units, a tenth of a second. An unreadable format or a zero byte
// rate gives 0, so the clock stands still.
REFERENCE_TIME CWmaDecoder::pcmDuration(uint64_t bytes) const {
  WAVEFORMATEX format;
  if (!readWaveFormat(m_pOutput->CurrentMediaType(), &format)) return 0;
  const uint64_t byteRate =
      static_cast<uint64_t>(format.nChannels) * (format.wBitsPerSample / 8) * format.nSamplesPerSec;
  if (byteRate == 0) return 0;
  return static_cast<REFERENCE_TIME>(bytes * kUnits / byteRate);
}

HRESULT CWmaDecoder::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_csReceive);
  if (!sample) return E_POINTER;
  if (!m_mediaObject) return E_UNEXPECTED;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (!data) return E_POINTER;

  // Bytes left from an earlier sample would come first in the buffer offered to the object, so the
  // sync point flag is given only when the staging is empty.
  const DWORD flags =
      sample->IsSyncPoint() == S_OK && m_staging.empty() ? DMO_INPUT_DATA_BUFFERF_SYNCPOINT : 0;
  REFERENCE_TIME start = -1, stop = -1;
  sample->GetTime(&start, &stop);
  // A sample's start time sets the clock only while it is unset (-1). From then on the times come
  // from the PCM delivered, until NewSegment unsets it.
  if (m_nextTime == -1) m_nextTime = start;
  // A buffer of the decoder object counts its bytes in 32 bits.
  if (m_staging.size() > 0xFFFFFFFFu - static_cast<DWORD>(length)) return E_OUTOFMEMORY;
  try {
    m_staging.insert(m_staging.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  bool discontinuity = sample->IsDiscontinuity() == S_OK;
  return processStaged(flags, start, &discontinuity);
}

// Offers all staged bytes to the object and drops what it takes. Output is pulled only when the
// object refuses input, and the same bytes are then offered again. PCM may therefore stay in the
// object after the staging is empty, until a later Receive or EndOfStream fetches it.
HRESULT CWmaDecoder::processStaged(DWORD flags, REFERENCE_TIME sampleStart, bool* discontinuity) {
  // An object that neither takes the bytes nor gives output twice running
  // would be offered the same bytes for ever.
  bool stalledBefore = false;
  while (!m_staging.empty()) {
    const DWORD staged = static_cast<DWORD>(m_staging.size());
    // The object gets its own copy because it may keep a reference to the buffer after the call,
    // while the staging vector is erased and refilled.
    CMediaBuffer* buffer = new (std::nothrow) CMediaBuffer(staged, m_staging.data(), staged, true);
    if (!buffer) return E_OUTOFMEMORY;
    CComPtr<IMediaBuffer> input(buffer);
    // The staging is not empty here, so a null pointer can only mean that the copy could not be
    // allocated.
    if (!buffer->data()) return E_OUTOFMEMORY;

    bool progress = false;
    HRESULT hr = m_mediaObject->ProcessInput(0, input, flags, 0, 0);
    if (hr == S_OK || hr == S_FALSE) {
      if (m_nextTime == -1) m_nextTime = sampleStart;
      DWORD taken = 0;
      // The length left in the buffer is read as the number of bytes taken. With 3000 staged and a
      // length of 2000, the last 1000 stay and are offered next; a length left unchanged counts as
      // all taken.
      input->GetBufferAndLength(nullptr, &taken);
      taken = std::min(taken, staged);
      m_staging.erase(m_staging.begin(), m_staging.begin() + taken);
      progress = taken > 0;
    } else if (hr == DMO_E_NOTACCEPTING) {
      hr = pullOutput(discontinuity, &progress);
      if (FAILED(hr)) return hr;
    } else {
      return hr;
    }
    if (!progress && stalledBefore) return E_FAIL;
    // Any progress, in bytes taken or PCM delivered, clears the flag, so only two fruitless rounds
    // in a row fail.
    stalledBefore = !progress;
  }
  return S_OK;
}

// Fetches and delivers output until the object has no more for now. `delivered` tells the callers
// whether any PCM went out: processStaged counts it as progress and EndOfStream uses it to end its
// loop.
HRESULT CWmaDecoder::pullOutput(bool* discontinuity, bool* delivered) {
  *delivered = false;
  for (;;) {
    // Wraps m_outputBuffer without a copy, with length 0 and the full size as capacity. Each round
    // overwrites the same memory, which works because deliverPcm has copied the bytes out before
    // the next one.
    CMediaBuffer* buffer = new (std::nothrow)
        CMediaBuffer(static_cast<DWORD>(m_outputBuffer.size()), m_outputBuffer.data(), 0, false);
    if (!buffer) return E_OUTOFMEMORY;
    CComPtr<IMediaBuffer> output(buffer);
    DMO_OUTPUT_DATA_BUFFER record = {};
    record.pBuffer = output;
    DWORD status = 0;
    HRESULT hr = m_mediaObject->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1,
                                              &record, &status);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return S_OK;
    DWORD length = 0;
    output->GetBufferAndLength(nullptr, &length);
    length = std::min<DWORD>(length, static_cast<DWORD>(m_outputBuffer.size()));
    // Output that says it is incomplete but brings nothing ends the pull.
    if (length == 0) return S_OK;
    hr = deliverPcm(m_outputBuffer.data(), length, m_nextTime, *discontinuity);
    if (FAILED(hr)) return hr;
    // The clock moves by the length of the whole chunk, so the rounding of the pieces deliverPcm
    // cuts does not add up from one chunk to the next.
    m_nextTime = advance(m_nextTime, pcmDuration(length));
    *discontinuity = false;
    *delivered = true;
    if (!(record.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return S_OK;
  }
}

// Spreads one chunk over as many output samples as it needs: 10000 bytes into 4096-byte buffers go
// out as 4096, 4096 and 1808, each starting where the one before stopped. Only the first can carry
// the discontinuity.
HRESULT CWmaDecoder::deliverPcm(const BYTE* bytes, size_t count, REFERENCE_TIME start,
                                bool discontinuity) {
  bool first = true;
  while (count > 0) {
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    CComPtr<IMediaSample> out;
    // Attach takes over the reference GetDeliveryBuffer returned without adding one, so the sample
    // is released on every way out of the loop body.
    out.Attach(sample);
    const LONG size = out->GetSize();
    BYTE* target = nullptr;
    hr = out->GetPointer(&target);
    if (FAILED(hr)) return hr;
    // A buffer that holds nothing would be asked for again and again.
    if (size <= 0 || !target) return E_FAIL;
    const size_t n = std::min(count, static_cast<size_t>(size));
    std::memcpy(target, bytes, n);
    REFERENCE_TIME stop = advance(start, pcmDuration(n));
    out->SetTime(&start, &stop);
    out->SetMediaTime(nullptr, nullptr);
    out->SetDiscontinuity(first && discontinuity ? TRUE : FALSE);
    out->SetSyncPoint(TRUE);
    out->SetActualDataLength(static_cast<LONG>(n));
    hr = m_pOutput->Deliver(out);
    if (hr != S_OK) return hr;
    start = stop;
    bytes += n;
    count -= n;
    first = false;
  }
  return S_OK;
}

// Drains the decoder before passing the end of stream on. A failure while draining only cuts the
// draining short: the base class is called in any case, so its end-of-stream handling still runs.
HRESULT CWmaDecoder::EndOfStream() {
  CAutoLock lock(&m_csReceive);
  if (m_mediaObject && m_pOutput && m_pOutput->IsConnected()) {
    // Bytes a failed Receive left staged go first; then the object gives
    // what it still holds.
    bool discontinuity = false;
    HRESULT hr = processStaged(0, m_nextTime, &discontinuity);
    // Tells the object that no more input follows on from what it has, so that it gives out the
    // data it was holding back.
    if (SUCCEEDED(hr)) hr = m_mediaObject->Discontinuity(0);
    // Starts true so that at least one pull is made; the loop ends at the first pull that delivers
    // nothing.
    bool delivered = SUCCEEDED(hr);
    while (SUCCEEDED(hr) && delivered) hr = pullOutput(&discontinuity, &delivered);
  }
  return CTransformFilter::EndOfStream();
}

// Takes the lock Receive holds, so a sample in progress finishes first. The staged bytes, the
// clock and the object's own data are dropped together, so nothing of the old segment runs into
// the new one, and the next timed sample sets the clock.
HRESULT CWmaDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&m_csReceive);
  m_staging.clear();
  m_nextTime = -1;
  if (m_mediaObject) m_mediaObject->Flush();
  return CTransformFilter::NewSegment(start, stop, rate);
}
