// The AAC decoder filter over FAAD2.
#include "decoders/aac/aac_decode_filter.h"

#include <cstring>
#include <new>

#include "decoders/aac/channel_order.h"
#include "framework/codecs/aac_program_config.h"
#include "framework/allocator_regrowth.h"
#include "framework/class_ids.h"
#include "framework/media_types.h"
#include "framework/pcm_media_type.h"
#include "platform/com_ptr.h"

namespace {

// The input type check does the setup: it initialises the FAAD2 handle from the config behind the
// WAVEFORMATEX and stores the rate, channel count and speaker mask that GetMediaType later
// announces. While streaming, Receive takes an output buffer, lends it to Transform through
// m_outputSample and delivers it when m_outputFilled is set. Transform decodes one access unit,
// enlarges the allocator if the frame does not fit, and puts the channels into the order of the
// announced mask. The receive lock covers both the handle's renewal and its use for decoding, so a
// new type check cannot replace the handle in the middle of a frame.
const LONG kOutputBufferCount = 4;
// Holds a frame of up to 57,600 16-bit samples without enlargement.
const LONG kOutputBufferSize = 115200;

}  // namespace

CUnknown* CALLBACK CAacDecodeFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  // Set before construction, because the constructor overwrites it with the result of opening the
  // decoder.
  if (phr) *phr = S_OK;
  CAacDecodeFilter* filter = new (std::nothrow) CAacDecodeFilter(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CAacDecodeFilter::CAacDecodeFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(L"AACDecoder", outer, CLSID_AACDecoder) {
  const HRESULT hr = openDecoder();
  if (phr) *phr = hr;
}

CAacDecodeFilter::~CAacDecodeFilter() {
  if (m_decoder) NeAACDecClose(m_decoder);
}

// Leaves m_decoder null when no handle can be opened, a state that CheckInputType and Transform
// both test for. A fresh handle starts with FAAD2's defaults, so the output format is set again
// each time.
HRESULT CAacDecodeFilter::openDecoder() {
  if (m_decoder) NeAACDecClose(m_decoder);
  m_decoder = NeAACDecOpen();
  m_initialised = false;
  if (!m_decoder) return E_FAIL;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(m_decoder);
  if (!config) return E_POINTER;
  // Transform counts two bytes per sample and reads the decoded data as int16_t, so both depend on
  // this format.
  config->outputFormat = FAAD_FMT_16BIT;
  if (!NeAACDecSetConfiguration(m_decoder, config)) return E_FAIL;
  return S_OK;
}

// More than a query: an accepted type leaves the handle initialised for it and replaces the stored
// rate, channels, mask and positions.
HRESULT CAacDecodeFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn || !IsEqualGUID(*mtIn->Subtype(), MEDIASUBTYPE_RAW_AAC1) || !m_decoder)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const ULONG formatLength = mtIn->FormatLength();
  const BYTE* format = mtIn->Format();
  if (!format || formatLength < sizeof(WAVEFORMATEX)) return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, format, sizeof(wfx));
  ULONG configLength = wfx.cbSize;
  // The subtraction cannot wrap, since shorter formats were refused above. A 20-byte format has 2
  // bytes behind its 18-byte header, so a cbSize of 5 is refused.
  if (configLength > formatLength - sizeof(WAVEFORMATEX)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Some splitters append the AudioSpecificConfig without counting it in
  // cbSize: the bytes behind the WAVEFORMATEX are then the whole config.
  if (configLength == 0) configLength = formatLength - sizeof(WAVEFORMATEX);

  // FAAD2 leaks what a first initialisation allocated when a handle is
  // initialised again: a fresh handle takes each new initialisation.
  CAutoLock lock(&m_csReceive);
  if (m_initialised && FAILED(openDecoder())) return VFW_E_TYPE_NOT_ACCEPTED;
  unsigned long sampleRate = 0;
  unsigned char channels = 0;
  // Set before the call, so that a failed initialisation also makes the next check start with a
  // fresh handle.
  m_initialised = true;
  if (NeAACDecInit2(m_decoder, const_cast<BYTE*>(format) + sizeof(WAVEFORMATEX), configLength,
                    &sampleRate, &channels) != 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  m_sampleRate = static_cast<ULONG>(sampleRate);
  // Channel configuration 7 comes out as 8 channels (7.1), and a program
  // config element's layout needs its own mask.
  AacOutputLayout layout;
  aacOutputLayout(format + sizeof(WAVEFORMATEX), static_cast<int>(configLength), channels, &layout);
  // FAAD2's own count serves when the config yields no layout.
  m_channels = static_cast<BYTE>(layout.channels > 0 ? layout.channels : channels);
  m_channelMask = layout.channelMask;
  // Channel configuration 0 leaves the layout to a program config element. If no positions came
  // from it, Transform keeps the channels in FAAD2's order.
  m_programConfig = layout.channelConfiguration == 0;
  m_pcePositions = layout.fromProgramConfig;
  if (m_pcePositions)
    for (int c = 0; c < layout.channels && c < kAacMaxPceChannels; ++c)
      m_positions[c] = aacSpeakerPosition(layout.speakers[c]);
  return S_OK;
}

// Runs the full input check, so this call too renews the decoder and the stored format.
HRESULT CAacDecodeFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;
  if (!mtOut || !IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAacDecodeFilter::GetMediaType(int position, CMediaType* mediaType) {
  PcmFormat format;
  format.sampleRate = m_sampleRate;
  format.channels = m_channels;
  format.channelMask = m_channelMask;
  return getPcmMediaType(position, format, PcmTypeOffer::kExtensibleOnly, mediaType);
}

// The mask follows from the given count alone, not from the stored m_channelMask.
void CAacDecodeFilter::buildOutputType(CMediaType* mediaType, int channels) const {
  PcmFormat format;
  format.sampleRate = m_sampleRate;
  format.channels = channels;
  format.channelMask = channelMaskForCount(channels);
  buildPcmMediaType(format, true, mediaType);
}

HRESULT CAacDecodeFilter::DecideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* properties) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  CheckPointer(allocator, E_POINTER);
  CheckPointer(properties, E_POINTER);
  properties->cBuffers = kOutputBufferCount;
  properties->cbBuffer = kOutputBufferSize;
  properties->cbAlign = 1;
  properties->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant more than was asked, but fewer or smaller buffers are refused.
  if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer)
    return E_FAIL;
  return S_OK;
}

HRESULT CAacDecodeFilter::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_csReceive);
  // Samples of other streams go on undecoded.
  if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return deliverDownstream(sample);

  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // Lent to Transform, which may release this buffer and put a larger one in its place.
  m_outputSample = out;
  m_outputFilled = false;
  hr = Transform(sample, out);
  // Read back because the buffer may have been replaced. It is null if the old one was released
  // and no new one obtained, hence the test before the release on failure.
  out = m_outputSample;
  m_outputSample = nullptr;

  if (FAILED(hr)) {
    if (out) out->Release();
    return hr;
  }
  if (hr == S_OK) {
    // A sample that decoded to nothing leaves its buffer unfilled: it is
    // not delivered.
    if (!m_outputFilled) {
      out->Release();
      return S_OK;
    }
    hr = deliverDownstream(out);
    m_bSampleSkipped = false;
    out->Release();
    return hr;
  }
  out->Release();
  // An undecodable frame is dropped and the quality change is reported once, until the flag is
  // cleared. S_OK goes back upstream because S_FALSE from Receive would ask for no more samples.
  if (hr == S_FALSE) {
    m_bSampleSkipped = true;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = true;
    }
    return S_OK;
  }
  return hr;
}

HRESULT CAacDecodeFilter::Transform(IMediaSample* in, IMediaSample* out) {
  if (!m_decoder) return E_UNEXPECTED;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = in->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  if (start < 0) return S_OK;

  BYTE* data = nullptr;
  hr = in->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = in->GetActualDataLength();
  if (length <= 0) return S_OK;

  NeAACDecFrameInfo info = {};
  void* decoded = NeAACDecDecode(m_decoder, &info, data, static_cast<unsigned long>(length));
  if (!decoded || info.error != 0 || info.samples == 0) return S_FALSE;
  // A frame of another channel count is never delivered under this type.
  if (info.channels != m_channels) return S_FALSE;

  // info.samples counts all channels together: 1024 samples in each of 2 channels give 2048, or
  // 4096 bytes.
  const int64_t bytes = static_cast<int64_t>(info.samples) * 2;
  // Sample and allocator sizes are LONG, so the casts below need this bound.
  if (bytes > 0x7FFFFFFF) return S_FALSE;
  if (out->GetSize() < bytes) {
    // Only the buffer that Receive holds can be replaced.
    if (out != m_outputSample) return E_FAIL;
    // Released before the resize, as an allocator cannot change its properties while buffers are
    // outstanding. The member is cleared so that Receive does not release the buffer a second
    // time. The decoded data belongs to the FAAD2 handle and is unaffected.
    out->Release();
    m_outputSample = nullptr;
    hr = resizeAllocator(static_cast<LONG>(bytes));
    if (FAILED(hr)) return hr;
    hr = m_pOutput->GetDeliveryBuffer(&m_outputSample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      m_outputSample = nullptr;
      return hr;
    }
    out = m_outputSample;
    if (out->GetSize() < bytes) return E_FAIL;
  }
  // Both values are divisors in the stop time.
  if (info.samplerate == 0 || info.channels == 0) return S_FALSE;

  // The stop time comes from the decoded length, not from the input. At 48000 Hz, 2048 samples in
  // 2 channels last 213333 units of 100 ns. Multiplying first in 64 bits keeps the precision.
  stop = start + static_cast<int64_t>(info.samples) * 10000000 / info.channels / info.samplerate;
  hr = out->SetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  BYTE* target = nullptr;
  hr = out->GetPointer(&target);
  if (FAILED(hr)) return hr;

  const int channels = info.channels;
  const int64_t frames = static_cast<int64_t>(info.samples) / channels;
  int map[kMaxReorderedChannels];
  // Positions from the program config come first, then those FAAD2 reports with the frame. A false
  // result means the identity or no usable map, and the plain copy serves both.
  if (channels > 2 && (m_pcePositions || !m_programConfig) &&
      buildChannelMap(m_pcePositions ? m_positions : info.channel_position, channels,
                      m_channelMask, map)) {
    copyReorderedChannels(reinterpret_cast<int16_t*>(target), static_cast<const int16_t*>(decoded),
                          frames, channels, map);
  } else {
    std::memcpy(target, decoded, static_cast<size_t>(bytes));
  }
  hr = out->SetActualDataLength(static_cast<LONG>(bytes));
  if (FAILED(hr)) return hr;
  out->SetMediaTime(nullptr, nullptr);
  // Buffers are reused, so these properties are set either way instead of keeping an earlier
  // frame's values.
  out->SetPreroll(in->IsPreroll() == S_OK);
  out->SetSyncPoint(TRUE);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  // Set last, so a failure in any step above never marks the buffer as deliverable.
  m_outputFilled = true;
  return S_OK;
}

HRESULT CAacDecodeFilter::resizeAllocator(LONG bytes) {
  // S_FALSE passes the caller's FAILED test, and the size check on the next buffer then decides.
  if (bytes <= 0 || !m_pOutput->IsConnected()) return S_FALSE;
  CComPtr<IMemInputPin> input;
  HRESULT hr = input.QueryFrom(m_pOutput->GetConnected(), IID_IMemInputPin);
  if (FAILED(hr)) return hr;
  CComPtr<IMemAllocator> allocator;
  hr = input->GetAllocator(&allocator);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES before = {};
  hr = allocator->GetProperties(&before);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES actual = {};
  hr = regrowAllocator(allocator, m_pOutput->GetConnected(), bytes, RegrowFlush::kWhenAnyBuffer,
                       &actual);
  if (FAILED(hr)) return hr;
  // The buffer count must not shrink while the size grows. Otherwise the graph is told to abort,
  // besides the error returned.
  if (actual.cBuffers < before.cBuffers || actual.cbBuffer < bytes) {
    NotifyEvent(EC_ERRORABORT, S_OK, 0);
    return E_FAIL;
  }
  return S_OK;
}

// The caller keeps its reference to the sample; only the pin interface obtained here is released.
HRESULT CAacDecodeFilter::deliverDownstream(IMediaSample* sample) {
  IPin* connected = m_pOutput ? m_pOutput->GetConnected() : nullptr;
  if (!connected) return VFW_E_NOT_CONNECTED;
  IMemInputPin* input = nullptr;
  HRESULT hr = connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return hr;
  hr = input->Receive(sample);
  input->Release();
  return hr;
}
