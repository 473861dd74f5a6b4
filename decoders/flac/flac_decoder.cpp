// The FLAC decoder filter.
#include "decoders/flac/flac_decoder.h"

#include <cstring>
#include <new>

#include "framework/media_types.h"
#include "framework/pcm_media_type.h"
#include "platform/dshow/mmreg.h"

namespace {

// Turns each compressed input sample into at most one PCM sample. SetMediaType on the input
// derives the single output type, the largest frame size and the layout the decoder should expect.
// Connecting the output pin then primes the decoder with the codec private bytes behind the
// input's WAVEFORMATEX. After that, Transform queues a sample's bytes, asks for one frame and
// queues the finished output. The stop time kept between calls tells it when the input has jumped.
const LONG kMinBuffers = 4;
const LONG kMinBufferBytes = 80000;
// The packed size of a WAVEFORMATEX, cbSize included; the codec private bytes start right behind
// it.
const ULONG kWaveFormatSize = 18;
// "fLaC", the block header, then STREAMINFO: the maximum block size is at
// byte 10 of the codec private bytes, the channels and width further on.
const ULONG kStreamInfoBytes = 42;

// The input's WAVEFORMATEX; false when the type has no whole one.
bool inputWaveFormat(const CMediaType& type, WAVEFORMATEX* format) {
  if (!type.Format() || type.FormatLength() < kWaveFormatSize) return false;
  std::memcpy(format, type.Format(), kWaveFormatSize);
  return true;
}

// The bytes of the largest frame STREAMINFO announces, as decoded PCM.
LONG largestFrameBytes(const CMediaType& input) {
  WAVEFORMATEX format;
  // Returning 0 for a short or missing STREAMINFO makes DecideBufferSize fall back on its minimum.
  if (!inputWaveFormat(input, &format) || format.cbSize < kStreamInfoBytes) return 0;
  const BYTE* info = input.Format() + kWaveFormatSize;
  // The marker and block header take bytes 0 to 7 and the minimum block size bytes 8 and 9. Bytes
  // 0x10 0x00 here mean 4096 samples per channel.
  const int64_t maxBlock = info[10] << 8 | info[11];
  // Byte 20 holds the low four bits of the sample rate, three bits of channels less one, and the
  // top bit of the sample width less one. With bytes 0x42 0xF0 this gives 2 channels and, on the
  // next line, 16 bits; a block of 4096 samples then needs 4096 * 2 * 2 = 16384 bytes.
  const int channels = ((info[20] >> 1) & 7) + 1;
  const int bits = (((info[20] & 1) << 4) | (info[21] >> 4)) + 1;
  return static_cast<LONG>(maxBlock * channels * flacOutputLayout(bits).bytes);
}

}  // namespace

CUnknown* CALLBACK CFlacDecoder::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  CFlacDecoder* filter = new (std::nothrow) CFlacDecoder(outer);
  // The constructor allocates the decoder without throwing, so it can be null here. The other
  // methods use it untested, so such a filter must not leave this function.
  if (filter && !filter->m_decoder) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CFlacDecoder::CFlacDecoder(LPUNKNOWN outer)
    : CBaseTransformFilter(outer), m_decoder(new (std::nothrow) CFlacPushModeDecoder()) {}

CFlacDecoder::~CFlacDecoder() { delete m_decoder; }

HRESULT CFlacDecoder::checkInputFormat(const CMediaType* type) {
  if (!type) return E_POINTER;
  if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_FLAC) ||
      !IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx))
    return S_FALSE;
  // A format block must hold its WAVEFORMATEX and the bytes cbSize counts.
  if (type->FormatLength() > 0) {
    WAVEFORMATEX format;
    if (!inputWaveFormat(*type, &format)) return S_FALSE;
    // The subtraction cannot wrap, because inputWaveFormat has just made sure of at least 18
    // bytes. A type with no format block at all passes this check, but CompleteConnect refuses it.
    if (format.cbSize > type->FormatLength() - kWaveFormatSize) return S_FALSE;
  }
  return S_OK;
}

// GUID_NULL in the subtype or format type counts as left open and is accepted, so a partly
// specified type can match.
HRESULT CFlacDecoder::checkOutputFormat(const CMediaType* type) {
  if (!type) return E_POINTER;
  if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio)) return S_FALSE;
  if (!IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_PCM) &&
      !IsEqualGUID(*type->Subtype(), GUID_NULL))
    return S_FALSE;
  if (!IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) &&
      !IsEqualGUID(*type->FormatType(), GUID_NULL))
    return S_FALSE;
  return S_OK;
}

void CFlacDecoder::buildOutputType(CMediaType* output, const CMediaType& input) {
  WAVEFORMATEX in;
  // Without a readable input format the result is still audio PCM, but it names no rate, channels
  // or width.
  if (!inputWaveFormat(input, &in)) {
    output->InitMediaType();
    output->SetType(&MEDIATYPE_Audio);
    output->SetSubtype(&MEDIASUBTYPE_PCM);
    output->SetFormatType(&FORMAT_WaveFormatEx);
    output->SetTemporalCompression(FALSE);
    return;
  }
  PcmFormat format;
  format.sampleRate = in.nSamplesPerSec;
  format.channels = in.nChannels;
  // Whole bytes hold the samples: 12 bits in 16, 20 in 24.
  format.bitsPerSample = (in.wBitsPerSample + 7) / 8 * 8;
  // A width of 0 stays 0 after the rounding, so it is given one whole byte.
  if (format.bitsPerSample == 0) format.bitsPerSample = 8;
  // The unrounded width is kept beside the container width: a 12-bit stream is announced as 16
  // bits with 12 valid.
  format.validBitsPerSample = in.wBitsPerSample;
  format.channelMask = channelMaskForCount(in.nChannels);
  buildPcmMediaType(format, true, output);
  output->SetTemporalCompression(FALSE);
}

HRESULT CFlacDecoder::CheckInputType(const CMediaType* mtIn) { return checkInputFormat(mtIn); }

HRESULT CFlacDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  const HRESULT hr = checkInputFormat(mtIn);
  if (FAILED(hr)) return hr;
  return checkOutputFormat(mtOut);
}

// The properties arrive with what downstream asked for. Count and size are only ever raised, never
// lowered, while alignment and prefix are overwritten.
HRESULT CFlacDecoder::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (!pAllocator || !pprop) return E_POINTER;
  LONG bytes = kMinBufferBytes;
  if (m_largestFrameBytes > bytes) bytes = m_largestFrameBytes;
  if (pprop->cBuffers < kMinBuffers) pprop->cBuffers = kMinBuffers;
  if (pprop->cbBuffer < bytes) pprop->cbBuffer = bytes;
  pprop->cbAlign = 1;
  pprop->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked. A smaller buffer could not hold
  // the largest frame, so the connection fails.
  return actual.cbBuffer < pprop->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CFlacDecoder::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  // The list is empty until an input type has been set, so the first position already ends the
  // enumeration then.
  if (static_cast<size_t>(iPosition) >= m_outputTypes.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = *m_outputTypes[static_cast<size_t>(iPosition)];
  return S_OK;
}

HRESULT CFlacDecoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_OUTPUT) return S_OK;
  if (!pmt) return E_POINTER;
  // The new type is built before the old list is cleared, so running out of memory leaves the
  // previous type in place.
  boost::shared_ptr<CMediaType> output(new (std::nothrow) CMediaType());
  if (!output) return E_OUTOFMEMORY;
  buildOutputType(output.get(), *pmt);
  m_outputTypes.clear();
  m_outputTypes.push_back(output);
  m_largestFrameBytes = largestFrameBytes(*pmt);
  // The decoder will refuse frames that differ from these values, which keeps the PCM in step with
  // the type announced downstream.
  WAVEFORMATEX format;
  if (inputWaveFormat(*pmt, &format))
    m_decoder->setExpectedFormat(format.nChannels, format.wBitsPerSample);
  return S_OK;
}

// The work happens when the output connects, by which time the input pin must have its type to
// read the codec private bytes from.
HRESULT CFlacDecoder::CompleteConnect(PIN_DIRECTION direction, IPin*) {
  if (direction == PINDIR_INPUT) return S_OK;
  if (!m_pInput) return E_UNEXPECTED;
  AM_MEDIA_TYPE type;
  std::memset(&type, 0, sizeof(type));
  HRESULT hr = m_pInput->ConnectionMediaType(&type);
  if (FAILED(hr)) return hr;
  hr = S_OK;
  WAVEFORMATEX format;
  if (!type.pbFormat || type.cbFormat < kWaveFormatSize) {
    hr = E_FAIL;
  } else {
    std::memcpy(&format, type.pbFormat, kWaveFormatSize);
    // The length test has to come first: it keeps initFromCodecPrivate from being handed more
    // bytes than the block holds.
    if (format.cbSize > type.cbFormat - kWaveFormatSize ||
        !m_decoder->initFromCodecPrivate(type.pbFormat + kWaveFormatSize, format.cbSize))
      hr = E_FAIL;
  }
  // ConnectionMediaType fills in a copy whose format block belongs to the caller, so both the good
  // and the failing path come through here.
  FreeMediaType(type);
  return hr;
}

HRESULT CFlacDecoder::Transform(IMediaSample* pIn) {
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pIn, &out);
  if (FAILED(hr)) {
    if (out) out->Release();
    return hr;
  }
  REFERENCE_TIME start = -1, stop = -1;
  BYTE* data = nullptr;
  // A sample without a start time fails here, because gap detection and the output times both
  // depend on it.
  hr = pIn->GetTime(&start, &stop);
  if (SUCCEEDED(hr)) hr = pIn->GetPointer(&data);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  const LONG length = pIn->GetActualDataLength();
  if (!data || length < 0) {
    out->Release();
    return S_FALSE;
  }
  // Frames follow each other when a sample starts where the last one
  // stopped (within a unit: the times are truncated apart).
  if (m_haveLastStop && (start < m_lastStop - 1 || start > m_lastStop + 1)) m_decoder->restart();
  // The stop time is stored before decoding, so a frame that fails to decode does not make the
  // next sample look like a gap. After a stop of 1000000, a start of 1000001 carries on, while
  // 1500000 restarts the decoder.
  m_lastStop = stop;
  m_haveLastStop = true;
  m_decoder->m_queue.push(data, length);

  BYTE* target = nullptr;
  hr = out->GetPointer(&target);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  const LONG room = out->GetSize();
  if (!target || room < 0) {
    out->Release();
    return S_FALSE;
  }
  int written = 0;
  // No frame came out, so nothing is queued. S_FALSE tells this apart from a failure code, and
  // decodeOne has already readied the decoder for the next sample.
  if (!m_decoder->decodeOne(target, room, &written)) {
    out->Release();
    return S_FALSE;
  }
  // The output takes the input's times unchanged, as one frame in gives one frame out.
  hr = out->SetTime(&start, &stop);
  if (SUCCEEDED(hr)) hr = out->SetActualDataLength(written);
  if (SUCCEEDED(hr)) queueOutputSample(out);
  out->Release();
  return FAILED(hr) ? hr : S_OK;
}
