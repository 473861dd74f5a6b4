// The WMA decoder object over libavcodec's wmav1, wmav2, wmapro and
// wmalossless decoders.
#include "platform/wmadmod/wma_media_object.h"

#include <algorithm>
#include <cstring>

#include "platform/baseclasses/fourcc.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/uuids.h"
#include "platform/wmadmod/object_count.h"

namespace wmadmod {

namespace {

// Decodes WMA blocks to PCM behind the IMediaObject interface. SetInputType opens the decoder and
// SetOutputType fixes the sample width; streaming calls are refused until both are set.
// ProcessInput then parks one caller buffer in m_input, and ProcessOutput pulls from it block by
// block through decodeNextBlock into m_pcm, copying from there to the caller. Bytes short of a
// whole block wait in m_carry, which stays shorter than one block. A type change, Flush and the
// destructor let go of the held buffer through releaseInput.
constexpr DWORD kOutputFrames = 8192;

struct WmaCodec {
  WORD tag;
  AVCodecID codec;
};
// The order here is the order in which GetInputType lists the types.
constexpr WmaCodec kCodecs[] = {
    {WAVE_FORMAT_MSAUDIO1, AV_CODEC_ID_WMAV1},
    {WAVE_FORMAT_WMAUDIO2, AV_CODEC_ID_WMAV2},
    {WAVE_FORMAT_WMAUDIO3, AV_CODEC_ID_WMAPRO},
    {WAVE_FORMAT_WMAUDIO_LOSSLESS, AV_CODEC_ID_WMALOSSLESS},
};

// Looks the codec up by the GUID that FOURCCMap builds from each tag. The result points into the
// static table, or is null for a subtype not listed.
const WmaCodec* codecForSubtype(const GUID& subtype) {
  for (const WmaCodec& c : kCodecs)
    if (subtype == FOURCCMap(c.tag)) return &c;
  return nullptr;
}

// Copies the header out, since a byte block need not be aligned for a WAVEFORMATEX. The caller
// must have checked that the block is at least that long.
WAVEFORMATEX readWaveFormat(const BYTE* block) {
  WAVEFORMATEX format;
  std::memcpy(&format, block, sizeof(format));
  return format;
}

// Fills a DMO type with a copy of the format block from CoTaskMemAlloc.
HRESULT fillType(DMO_MEDIA_TYPE* type, const GUID& subtype, BOOL fixedSize, ULONG sampleSize,
                 const GUID& formatType, const void* format, ULONG formatSize) {
  // The target is treated as uninitialised: a format block it already pointed to is overwritten,
  // not freed.
  std::memset(type, 0, sizeof(*type));
  type->majortype = MEDIATYPE_Audio;
  type->subtype = subtype;
  type->bFixedSizeSamples = fixedSize;
  type->lSampleSize = sampleSize;
  type->formattype = formatType;
  if (formatSize) {
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatSize));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, format, formatSize);
    // Set only once the allocation has succeeded, so a failure leaves a type with a null block and
    // a size of 0.
    type->cbFormat = formatSize;
  }
  return S_OK;
}

// Derives the only PCM layout accepted for this input and width. Stereo at 44100 Hz gives 4 bytes
// a frame and 176400 bytes a second for 16 bits, 2 and 88200 for 8 bits.
WAVEFORMATEX pcmFormat(const WAVEFORMATEX& input, int bits) {
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = input.nChannels;
  pcm.nSamplesPerSec = input.nSamplesPerSec;
  pcm.wBitsPerSample = static_cast<WORD>(bits);
  pcm.nBlockAlign = static_cast<WORD>(input.nChannels * bits / 8);
  pcm.nAvgBytesPerSec = pcm.nBlockAlign * input.nSamplesPerSec;
  pcm.cbSize = 0;
  return pcm;
}

}  // namespace

// Counted from construction, which keeps DllCanUnloadNow from agreeing to unload while the object
// exists.
CWmaMediaObject::CWmaMediaObject() { objectCreated(); }

CWmaMediaObject::~CWmaMediaObject() {
  releaseInput();
  objectDestroyed();
}

STDMETHODIMP CWmaMediaObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaObject) {
    *ppv = static_cast<IMediaObject*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CWmaMediaObject::AddRef() { return ++m_references; }

STDMETHODIMP_(ULONG) CWmaMediaObject::Release() {
  // The new count is kept in a local because m_references is gone after the delete.
  ULONG count = --m_references;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CWmaMediaObject::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
  if (!inputStreams || !outputStreams) return E_POINTER;
  *inputStreams = 1;
  *outputStreams = 1;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::GetInputStreamInfo(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  *flags = DMO_INPUT_STREAMF_HOLDS_BUFFERS;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::GetOutputStreamInfo(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  *flags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (typeIndex >= sizeof(kCodecs) / sizeof(kCodecs[0])) return DMO_E_NO_MORE_ITEMS;
  // A null type only asks whether the index exists, so the index is checked first.
  if (!type) return S_OK;
  return fillType(type, FOURCCMap(kCodecs[typeIndex].tag), FALSE, 0, GUID_NULL, nullptr, 0);
}

STDMETHODIMP CWmaMediaObject::GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!m_inputSet) return DMO_E_TYPE_NOT_SET;
  if (typeIndex > 1) return DMO_E_NO_MORE_ITEMS;
  if (!type) return S_OK;
  // Built from the stored input format, so index 0 and index 1 differ only in sample width and the
  // sizes that follow from it.
  WAVEFORMATEX pcm = pcmFormat(readWaveFormat(m_inputFormat.data()), typeIndex == 0 ? 16 : 8);
  return fillType(type, MEDIASUBTYPE_PCM, TRUE, pcm.nBlockAlign, FORMAT_WaveFormatEx, &pcm,
                  sizeof(pcm));
}

// Works in three stages: check the block's fields, open a trial decoder, and only then replace the
// current state. A test-only call stops after the second stage and changes nothing.
STDMETHODIMP CWmaMediaObject::SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags & DMO_SET_TYPEF_CLEAR) {
    // Clearing the input clears the output type too, since the output layout is derived from the
    // input.
    dropStreamingState();
    m_decoder.close();
    m_inputSet = false;
    m_outputSet = false;
    return S_OK;
  }
  if (!type) return E_POINTER;
  const WmaCodec* codec = codecForSubtype(type->subtype);
  if (type->majortype != MEDIATYPE_Audio || !codec || type->formattype != FORMAT_WaveFormatEx ||
      !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
    return DMO_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX format = readWaveFormat(type->pbFormat);
  // The subtraction cannot wrap because the block was found to be at least 18 bytes above. A
  // 28-byte block may thus claim 10 setup bytes but not 11. A zero block size is refused because
  // decoding advances by that amount.
  if (format.wFormatTag != codec->tag || format.cbSize > type->cbFormat - sizeof(WAVEFORMATEX) ||
      format.nBlockAlign == 0)
    return DMO_E_TYPE_NOT_ACCEPTED;

  platform::AvAudioParams params;
  params.codec = codec->codec;
  params.sampleRate = static_cast<int>(std::min<DWORD>(format.nSamplesPerSec, 0x7FFFFFFF));
  params.channels = format.nChannels;
  params.blockAlign = format.nBlockAlign;
  // Widened before the multiplication, so a large byte rate does not overflow 32 bits. 16000 bytes
  // a second becomes 128000 bits.
  params.bitRate = static_cast<int64_t>(format.nAvgBytesPerSec) * 8;
  params.bitsPerCodedSample = format.wBitsPerSample;
  params.extraData = type->pbFormat + sizeof(WAVEFORMATEX);
  params.extraSize = format.cbSize;
  // A refused type leaves the object as it was.
  {
    // The extra scope ends the trial decoder before the real one is opened.
    platform::AvAudioDecoder trial;
    if (!trial.open(params, m_outputBits)) return DMO_E_TYPE_NOT_ACCEPTED;
  }
  if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
  // Held input and PCM belong to the old format and block size. Both flags go down before the
  // open, so a failure there leaves no type set rather than a type without its decoder.
  dropStreamingState();
  m_inputSet = false;
  m_outputSet = false;
  if (!m_decoder.open(params, m_outputBits)) return DMO_E_TYPE_NOT_ACCEPTED;

  // Bytes beyond the setup data are not kept: a 32-byte block with cbSize 10 is stored as 28
  // bytes.
  size_t formatSize = sizeof(WAVEFORMATEX) + format.cbSize;
  m_inputFormat.assign(type->pbFormat, type->pbFormat + formatSize);
  m_inputType = *type;
  // The structure copy took no reference on pUnk, and the caller may free its format block after
  // this call, so neither pointer is kept.
  m_inputType.pUnk = nullptr;
  m_inputType.cbFormat = static_cast<ULONG>(formatSize);
  m_inputType.pbFormat = m_inputFormat.data();
  m_blockAlign = format.nBlockAlign;
  m_inputSet = true;
  m_outputSet = false;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags & DMO_SET_TYPEF_CLEAR) {
    m_outputSet = false;
    return S_OK;
  }
  if (!type) return E_POINTER;
  if (!m_inputSet) return DMO_E_TYPE_NOT_SET;
  // PCMWAVEFORMAT (16 bytes) is enough: cbSize is not read.
  constexpr ULONG kPcmFormatSize = 16;
  if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM ||
      type->formattype != FORMAT_WaveFormatEx || !type->pbFormat ||
      type->cbFormat < kPcmFormatSize)
    return DMO_E_TYPE_NOT_ACCEPTED;
  // Zeroed first, so cbSize stays 0 when only the first 16 bytes are copied.
  WAVEFORMATEX pcm{};
  std::memcpy(&pcm, type->pbFormat, kPcmFormatSize);
  if (pcm.wFormatTag != WAVE_FORMAT_PCM || (pcm.wBitsPerSample != 16 && pcm.wBitsPerSample != 8))
    return DMO_E_TYPE_NOT_ACCEPTED;
  // There is no resampling or channel mixing: each field must equal the layout derived from the
  // input.
  WAVEFORMATEX expected = pcmFormat(readWaveFormat(m_inputFormat.data()), pcm.wBitsPerSample);
  if (pcm.nChannels != expected.nChannels || pcm.nSamplesPerSec != expected.nSamplesPerSec ||
      pcm.nBlockAlign != expected.nBlockAlign || pcm.nAvgBytesPerSec != expected.nAvgBytesPerSec)
    return DMO_E_TYPE_NOT_ACCEPTED;
  if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;

  // PCM already decoded has the old sample width and cannot be mixed with the new one, so it is
  // dropped before the decoder is switched. Setting the same width again keeps what is held.
  if (pcm.wBitsPerSample != m_outputBits) {
    dropStreamingState();
    m_outputBits = pcm.wBitsPerSample;
    m_decoder.setOutputBits(m_outputBits);
  }
  m_outputSet = true;
  return S_OK;
}

// Rebuilds the type from the stored copy, so the caller gets a format block of its own.
STDMETHODIMP CWmaMediaObject::GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!m_inputSet) return DMO_E_TYPE_NOT_SET;
  if (!type) return E_POINTER;
  return fillType(type, m_inputType.subtype, m_inputType.bFixedSizeSamples,
                  m_inputType.lSampleSize, FORMAT_WaveFormatEx, m_inputFormat.data(),
                  static_cast<ULONG>(m_inputFormat.size()));
}

STDMETHODIMP CWmaMediaObject::GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!m_outputSet) return DMO_E_TYPE_NOT_SET;
  // m_outputSet is only ever true while m_inputSet is, so the type can be derived again from the
  // input format.
  return GetOutputType(0, m_outputBits == 16 ? 0 : 1, type);
}

STDMETHODIMP CWmaMediaObject::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* maxLookahead,
                                               DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!size || !maxLookahead || !alignment) return E_POINTER;
  if (!m_inputSet || !m_outputSet) return DMO_E_TYPE_NOT_SET;
  *size = m_blockAlign;
  *maxLookahead = 0;
  *alignment = 1;
  return S_OK;
}

// Suggests 8192 frames, which is 32768 bytes at 4 bytes a frame. ProcessOutput also works with
// smaller buffers and keeps the rest for the next call.
STDMETHODIMP CWmaMediaObject::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!size || !alignment) return E_POINTER;
  if (!m_inputSet || !m_outputSet) return DMO_E_TYPE_NOT_SET;
  *size = kOutputFrames * static_cast<DWORD>(m_decoder.outputFrameBytes());
  *alignment = 1;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::GetInputMaxLatency(DWORD, REFERENCE_TIME*) { return E_NOTIMPL; }

STDMETHODIMP CWmaMediaObject::SetInputMaxLatency(DWORD, REFERENCE_TIME) { return E_NOTIMPL; }

// Both types stay set, so streaming can go on with the next ProcessInput.
STDMETHODIMP CWmaMediaObject::Flush() {
  dropStreamingState();
  m_decoder.flush();
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::Discontinuity(DWORD stream) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!m_inputSet || !m_outputSet) return DMO_E_TYPE_NOT_SET;
  // Only a flag: blocks still in the held buffer are decoded first, and ProcessOutput drains the
  // codec after them.
  m_draining = true;
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::AllocateStreamingResources() { return S_OK; }

// The decoder stays open, as it is SetInputType that opens it; only streaming data goes.
STDMETHODIMP CWmaMediaObject::FreeStreamingResources() {
  dropStreamingState();
  m_decoder.flush();
  return S_OK;
}

STDMETHODIMP CWmaMediaObject::GetInputStatus(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!flags) return E_POINTER;
  *flags = acceptsInput() ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// There is room for one buffer only, so ProcessInput may overwrite m_input only when this holds.
bool CWmaMediaObject::acceptsInput() const {
  return !m_input && !hasPendingOutput() && !m_draining;
}

STDMETHODIMP CWmaMediaObject::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME,
                                           REFERENCE_TIME) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!buffer) return E_POINTER;
  if (!m_inputSet || !m_outputSet) return DMO_E_TYPE_NOT_SET;
  if (!acceptsInput()) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (length == 0) return S_FALSE;
  if (!data) return E_POINTER;
  // With 1000-byte blocks and 300 bytes carried over, an input of 600 is copied and makes 900,
  // still no block. An input of 700 completes one and is held instead.
  if (m_carry.size() + length < m_blockAlign) {
    m_carry.insert(m_carry.end(), data, data + length);
    return S_FALSE;
  }
  // This reference is given back by releaseInput.
  buffer->AddRef();
  m_input = buffer;
  m_inputOffset = 0;
  return S_OK;
}

// True means that a block was consumed, not that it gave PCM, so callers look at hasPendingOutput
// afterwards.
bool CWmaMediaObject::decodeNextBlock() {
  if (!m_input) return false;
  BYTE* data = nullptr;
  DWORD length = 0;
  // The pointer and length are asked for again on each call, since only the buffer itself is held
  // between calls.
  if (FAILED(m_input->GetBufferAndLength(&data, &length)) || !data || m_inputOffset > length) {
    // A buffer that no longer answers is given up.
    releaseInput();
    return false;
  }
  DWORD left = length - m_inputOffset;
  // Cannot wrap, because m_carry is always shorter than a block.
  size_t missing = m_blockAlign - m_carry.size();
  // ProcessInput holds a buffer only if it completes a block, so this is reached only when the
  // buffer reports a smaller length than it did then.
  if (left < missing) {
    m_carry.insert(m_carry.end(), data + m_inputOffset, data + length);
    releaseInput();
    return false;
  }
  // A damaged block yields what libavcodec could make of it, or nothing.
  if (!m_carry.empty()) {
    m_carry.insert(m_carry.end(), data + m_inputOffset, data + m_inputOffset + missing);
    m_decoder.decode(m_carry.data(), m_carry.size(), m_pcm);
    m_carry.clear();
    m_inputOffset += static_cast<DWORD>(missing);
  } else {
    m_decoder.decode(data + m_inputOffset, m_blockAlign, m_pcm);
    m_inputOffset += m_blockAlign;
  }
  // The tail is saved and the buffer released as soon as no whole block is left. A 2500-byte
  // buffer with 1000-byte blocks gives two blocks, and 500 bytes go to m_carry. A non-null m_input
  // afterwards therefore means that another whole block waits.
  left = length - m_inputOffset;
  if (left < m_blockAlign) {
    m_carry.assign(data + m_inputOffset, data + length);
    releaseInput();
  }
  return true;
}

// Must run after the last whole block is decoded. Clearing m_draining keeps the codec from being
// drained twice and lets acceptsInput become true again.
void CWmaMediaObject::finishDrain() {
  m_decoder.drain(m_pcm);
  m_carry.clear();
  m_draining = false;
}

STDMETHODIMP CWmaMediaObject::ProcessOutput(DWORD flags, DWORD bufferCount,
                                            DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (status) *status = 0;
  if (bufferCount != 1) return E_INVALIDARG;
  if (!buffers) return E_POINTER;
  if (!m_inputSet || !m_outputSet) return DMO_E_TYPE_NOT_SET;
  DMO_OUTPUT_DATA_BUFFER& record = buffers[0];
  record.dwStatus = 0;
  if (!record.pBuffer) {
    if (!(flags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return E_POINTER;
    // The blocks still go through the decoder, and only their PCM is thrown away.
    while (decodeNextBlock()) {
    }
    if (m_draining) finishDrain();
    m_pcm.clear();
    m_pcmOffset = 0;
    return S_FALSE;
  }

  BYTE* data = nullptr;
  DWORD length = 0;
  DWORD maxLength = 0;
  HRESULT hr = record.pBuffer->GetBufferAndLength(&data, &length);
  if (SUCCEEDED(hr)) hr = record.pBuffer->GetMaxLength(&maxLength);
  if (FAILED(hr)) return hr;
  // Guarantees that the room computed below does not wrap.
  if (length > maxLength || (maxLength > 0 && !data)) return E_INVALIDARG;

  DWORD frameBytes = static_cast<DWORD>(m_decoder.outputFrameBytes());
  DWORD written = 0;
  // The order matters: PCM at hand goes out first, then the next block is decoded, and the drain
  // comes only when no block is left, so the codec's delayed samples end up last. Each pass
  // copies, decodes or drains, or else leaves the loop.
  for (;;) {
    // Whole frames only, so the caller's PCM never splits a frame.
    DWORD room = (maxLength - length - written) / frameBytes * frameBytes;
    // With 4-byte frames, 10 free bytes count as 8, and 3 free bytes count as none.
    if (room == 0) break;
    if (hasPendingOutput()) {
      // A block larger than the room is copied in parts, with m_pcmOffset marking where the next
      // call goes on.
      size_t n = std::min<size_t>(room, m_pcm.size() - m_pcmOffset);
      std::memcpy(data + length + written, m_pcm.data() + m_pcmOffset, n);
      m_pcmOffset += n;
      written += static_cast<DWORD>(n);
      continue;
    }
    m_pcm.clear();
    m_pcmOffset = 0;
    if (decodeNextBlock()) continue;
    if (m_draining) {
      finishDrain();
      // The next pass copies out what the drain gave; with m_draining now false, the loop ends
      // after that.
      continue;
    }
    break;
  }
  if (!hasPendingOutput()) {
    m_pcm.clear();
    m_pcmOffset = 0;
  }
  if (written > 0) {
    hr = record.pBuffer->SetLength(length + written);
    if (FAILED(hr)) return hr;
    record.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  }
  if (hasPendingOutput() || m_input || m_draining)
    record.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
  return written > 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CWmaMediaObject::Lock(LONG) { return S_OK; }

// Does nothing harmful when no buffer is held, so callers need not check first.
void CWmaMediaObject::releaseInput() {
  if (m_input) m_input->Release();
  m_input = nullptr;
  m_inputOffset = 0;
}

// Leaves the decoder's own state alone; callers flush, close or reopen it themselves, or switch
// its output width.
void CWmaMediaObject::dropStreamingState() {
  releaseInput();
  m_carry.clear();
  m_pcm.clear();
  m_pcmOffset = 0;
  m_draining = false;
}

}  // namespace wmadmod
