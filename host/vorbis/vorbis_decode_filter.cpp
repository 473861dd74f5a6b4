// The host's Vorbis decoder over libvorbis.
#include "host/vorbis/vorbis_decode_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/media_types.h"
#include "framework/pcm_media_type.h"

namespace host {

namespace {

const ULONG kVorbisFormatSize = 24;
const LONG kBufferCount = 4;
// The longest Vorbis block is 8,192 samples: a packet yields half of one.
const LONG kFramesPerBuffer = 4096;
const int64_t kUnitsPerSecond = 10000000;

// The three headers of a VORBISFORMAT2 block: false when the block is
// short or its sizes run past it.
bool vorbis2Headers(const CMediaType& type, const BYTE* headers[3], long sizes[3]) {
  const BYTE* block = type.Format();
  const ULONG length = type.FormatLength();
  if (!IsEqualGUID(*type.FormatType(), FORMAT_VorbisFormat2) || !block ||
      length < kVorbisFormatSize)
    return false;
  VORBISFORMAT2 format;
  std::memcpy(&format, block, sizeof(format));
  ULONG offset = kVorbisFormatSize;
  for (int i = 0; i < 3; ++i) {
    if (format.HeaderSize[i] > length - offset || format.HeaderSize[i] > 0x7FFFFFFF) return false;
    headers[i] = block + offset;
    sizes[i] = static_cast<long>(format.HeaderSize[i]);
    offset += format.HeaderSize[i];
  }
  return true;
}

bool vorbisFormat(const CMediaType& type, VORBISFORMAT* format) {
  if (!IsEqualGUID(*type.FormatType(), FORMAT_VorbisFormat) || !type.Format() ||
      type.FormatLength() < kVorbisFormatSize)
    return false;
  std::memcpy(format, type.Format(), sizeof(*format));
  return true;
}

// The three headers through libvorbis: false unless all three are taken.
bool headersParse(const BYTE* const headers[3], const long sizes[3], vorbis_info* info,
                  vorbis_comment* comment) {
  for (int i = 0; i < 3; ++i) {
    ogg_packet packet = {};
    packet.packet = const_cast<unsigned char*>(headers[i]);
    packet.bytes = sizes[i];
    packet.b_o_s = i == 0;
    packet.packetno = i;
    if (vorbis_synthesis_headerin(info, comment, &packet) != 0) return false;
  }
  return true;
}

// Samples at `rate` that lie in `units` of stream time: rounded down or to
// nearest.
int64_t framesIn(int64_t units, long rate, bool nearest) {
  if (units <= 0 || rate <= 0) return 0;
  const __int128 product = static_cast<__int128>(units) * rate + (nearest ? kUnitsPerSecond / 2 : 0);
  const __int128 frames = product / kUnitsPerSecond;
  return frames > INT64_MAX ? INT64_MAX : static_cast<int64_t>(frames);
}

// The frames of a packet starting at `start` that come before stream time
// 0. Times are sample positions truncated to 100 ns units, so a frame less
// than a unit before 0 may stand at 0: it is kept.
int64_t framesBeforeZero(int64_t start, long rate) {
  if (start >= -1 || rate <= 0) return 0;
  const __int128 units = -static_cast<__int128>(start) - 1;
  const __int128 frames = (units * rate + kUnitsPerSecond - 1) / kUnitsPerSecond;
  return frames > INT64_MAX ? INT64_MAX : static_cast<int64_t>(frames);
}

REFERENCE_TIME framesToUnits(int64_t frames, long rate) {
  return static_cast<REFERENCE_TIME>(static_cast<__int128>(frames) * kUnitsPerSecond / rate);
}

}  // namespace

CUnknown* CALLBACK CVorbisDecodeFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CVorbisDecodeFilter* filter = new (std::nothrow) CVorbisDecodeFilter(outer);
  if (phr) *phr = filter ? S_OK : E_OUTOFMEMORY;
  return filter;
}

CVorbisDecodeFilter::CVorbisDecodeFilter(LPUNKNOWN outer)
    : CTransformFilter(L"VorbisDecoder", outer, GUID_NULL) {
  vorbis_info_init(&m_info);
  vorbis_comment_init(&m_comment);
}

CVorbisDecodeFilter::~CVorbisDecodeFilter() {
  clearDecoder();
  vorbis_comment_clear(&m_comment);
  vorbis_info_clear(&m_info);
}

void CVorbisDecodeFilter::clearDecoder() {
  if (m_synthesis) {
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dsp);
    m_synthesis = false;
  }
  vorbis_comment_clear(&m_comment);
  vorbis_info_clear(&m_info);
  vorbis_info_init(&m_info);
  vorbis_comment_init(&m_comment);
  m_headers = 0;
  m_packetNumber = 0;
}

int16_t CVorbisDecodeFilter::toPcm16(float sample) {
  // Clipped without branches (NaN to the smallest value), so that a run of
  // samples converts as one loop; scaling by 2^15 is exact in float.
  float value = sample * 32768.f;
  value = value >= 32767.f ? 32767.f : value;
  value = value > -32768.f ? value : -32768.f;
  return static_cast<int16_t>(std::lrint(value));
}

#if defined(__SSE2__)
namespace {

// Four samples as toPcm16 gives them: minps keeps its second operand when
// either is NaN and maxps likewise, so NaN ends at the smallest value; the
// conversion rounds to nearest even, as lrint does.
__m128i toPcm16x4(const float* samples) {
  const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples), _mm_set1_ps(32768.f));
  const __m128 clipped = _mm_max_ps(_mm_min_ps(_mm_set1_ps(32767.f), scaled), _mm_set1_ps(-32768.f));
  return _mm_cvtps_epi32(clipped);
}

}  // namespace
#endif

void CVorbisDecodeFilter::interleavePcm16(const float* const* sources, int channels,
                                          int64_t count, int16_t* out) {
  int64_t done = 0;
#if defined(__SSE2__)
  if (channels == 1) {
    for (; done + 8 <= count; done += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                       _mm_packs_epi32(toPcm16x4(sources[0] + done), toPcm16x4(sources[0] + done + 4)));
  } else if (channels == 2) {
    for (; done + 4 <= count; done += 4) {
      // Left 0-3 then right 0-3, then paired up.
      const __m128i both = _mm_packs_epi32(toPcm16x4(sources[0] + done), toPcm16x4(sources[1] + done));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done),
                       _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)));
    }
  }
#endif
  // One channel at a time: a straight run over its floats, strided writes.
  for (int c = 0; c < channels; ++c) {
    const float* from = sources[c];
    int16_t* to = out + done * channels + c;
    for (int64_t f = done; f < count; ++f, to += channels) *to = toPcm16(from[f]);
  }
}

bool CVorbisDecodeFilter::waveOrder(int channels, int* map, DWORD* mask) {
  // Vorbis I, 4.3.9: the speakers of each channel count, in WAVE order.
  static const int kOrders[kMaxOrderedChannels + 1][kMaxOrderedChannels] = {
      {},
      {0},
      {0, 1},
      {0, 2, 1},                // L C R
      {0, 1, 2, 3},             // FL FR RL RR
      {0, 2, 1, 3, 4},          // FL C FR RL RR
      {0, 2, 1, 5, 3, 4},       // FL C FR RL RR LFE
      {0, 2, 1, 6, 5, 3, 4},    // FL C FR SL SR RC LFE
      {0, 2, 1, 7, 5, 6, 3, 4}, // FL C FR SL SR RL RR LFE
  };
  // FL FR FC LFE BC SL SR for 6.1; the others as the decoders announce.
  static const DWORD kMasks[kMaxOrderedChannels + 1] = {0,    0x4,  0x3,   0x7,  0x33,
                                                        0x37, 0x3F, 0x70F, 0x63F};
  if (channels < 1 || channels > kMaxOrderedChannels) {
    for (int i = 0; i < channels && i < kMaxOrderedChannels; ++i) map[i] = i;
    *mask = 0;
    return false;
  }
  for (int i = 0; i < channels; ++i) map[i] = kOrders[channels][i];
  *mask = kMasks[channels];
  return true;
}

HRESULT CVorbisDecodeFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn || !IsEqualGUID(*mtIn->Type(), MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (IsEqualGUID(*mtIn->Subtype(), MEDIASUBTYPE_Vorbis2)) {
    const BYTE* headers[3];
    long sizes[3];
    if (!vorbis2Headers(*mtIn, headers, sizes)) return VFW_E_TYPE_NOT_ACCEPTED;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    const bool ok = headersParse(headers, sizes, &info, &comment);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (IsEqualGUID(*mtIn->Subtype(), MEDIASUBTYPE_Vorbis)) {
    VORBISFORMAT format;
    if (!vorbisFormat(*mtIn, &format) || format.nChannels == 0 || format.nSamplesPerSec == 0 ||
        format.nSamplesPerSec > 0x7FFFFFFF)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVorbisDecodeFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  const HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;
  if (!mtOut || !IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVorbisDecodeFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction != PINDIR_INPUT || !pmt) return S_OK;
  CAutoLock lock(&m_csReceive);
  clearDecoder();
  if (IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_Vorbis2)) {
    const BYTE* headers[3];
    long sizes[3];
    if (!vorbis2Headers(*pmt, headers, sizes) ||
        !headersParse(headers, sizes, &m_info, &m_comment))
      return VFW_E_TYPE_NOT_ACCEPTED;
    m_headers = 3;
    m_channels = m_info.channels;
    m_sampleRate = m_info.rate;
  } else {
    VORBISFORMAT format;
    if (!vorbisFormat(*pmt, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_channels = format.nChannels;
    m_sampleRate = static_cast<long>(format.nSamplesPerSec);
  }
  waveOrder(m_channels, m_map, &m_mask);
  return S_OK;
}

HRESULT CVorbisDecodeFilter::GetMediaType(int position, CMediaType* mediaType) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mediaType) return E_POINTER;
  if (!m_pInput || !m_pInput->IsConnected() || m_channels <= 0) return E_UNEXPECTED;
  PcmFormat format;
  format.sampleRate = static_cast<DWORD>(m_sampleRate);
  format.channels = m_channels;
  format.channelMask = m_mask;
  buildPcmMediaType(format, m_channels > 2, mediaType);
  return S_OK;
}

HRESULT CVorbisDecodeFilter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* properties) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  CheckPointer(allocator, E_POINTER);
  CheckPointer(properties, E_POINTER);
  properties->cBuffers = kBufferCount;
  properties->cbBuffer = kFramesPerBuffer * 2 * std::max(m_channels, 1);
  properties->cbAlign = 1;
  properties->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  const HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer)
    return E_FAIL;
  return S_OK;
}

bool CVorbisDecodeFilter::takeHeader(const BYTE* data, long length) {
  ogg_packet packet = {};
  packet.packet = const_cast<unsigned char*>(data);
  packet.bytes = length;
  packet.b_o_s = m_headers == 0;
  packet.packetno = m_headers;
  if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) return false;
  ++m_headers;
  return true;
}

bool CVorbisDecodeFilter::startSynthesis() {
  if (m_synthesis) return true;
  if (m_headers < 3 || vorbis_synthesis_init(&m_dsp, &m_info) != 0) return false;
  if (vorbis_block_init(&m_dsp, &m_block) != 0) {
    vorbis_dsp_clear(&m_dsp);
    return false;
  }
  m_synthesis = true;
  m_packetNumber = 3;
  return true;
}

HRESULT CVorbisDecodeFilter::EndFlush() {
  m_restart.store(true);
  return CTransformFilter::EndFlush();
}

HRESULT CVorbisDecodeFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_restart.store(true);
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CVorbisDecodeFilter::Receive(IMediaSample* sample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  const long length = sample->GetActualDataLength();
  if (length <= 0 || !data) return S_OK;

  if (data[0] & 1) {
    // A header: needed only while the setup is not complete (a stream whose
    // type carries no headers), and the identification header first.
    if (m_headers < 3 && !takeHeader(data, length)) clearDecoder();
    return S_OK;
  }
  if (!startSynthesis()) return S_OK;
  if (m_restart.exchange(false)) vorbis_synthesis_restart(&m_dsp);

  ogg_packet packet = {};
  packet.packet = data;
  packet.bytes = length;
  packet.granulepos = -1;
  packet.packetno = m_packetNumber++;
  if (vorbis_synthesis(&m_block, &packet) != 0) {
    // A damaged packet yields nothing; the decoding goes on.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = true;
    }
    return S_OK;
  }
  if (vorbis_synthesis_blockin(&m_dsp, &m_block) != 0) return S_OK;
  float** pcm = nullptr;
  const int frames = vorbis_synthesis_pcmout(&m_dsp, &pcm);
  HRESULT hr = S_OK;
  if (frames > 0) hr = deliverPcm(pcm, frames, sample);
  vorbis_synthesis_read(&m_dsp, frames > 0 ? frames : 0);
  return hr;
}

HRESULT CVorbisDecodeFilter::deliverPcm(float** pcm, int frames, IMediaSample* input) {
  const int channels = m_info.channels;
  const long rate = m_info.rate;
  // The output type was made for the input type's channels.
  if (channels <= 0 || rate <= 0 || channels != m_channels) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timeResult = input->GetTime(&start, &stop);
  const bool timed = timeResult == S_OK || timeResult == VFW_S_NO_STOP_TIME;
  int64_t first = 0, end = frames;
  if (timed) {
    first = std::min<int64_t>(frames, framesBeforeZero(start, rate));
    // The stop time ends the stream's last packet before its block does.
    if (timeResult == S_OK && stop > start) end = std::min<int64_t>(end, framesIn(stop - start, rate, true));
  }
  int map[kMaxOrderedChannels];
  DWORD mask = 0;
  const bool ordered = waveOrder(channels, map, &mask);
  std::vector<const float*> sources(static_cast<size_t>(channels));
  bool discontinuity = input->IsDiscontinuity() == S_OK;
  while (first < end) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    const int64_t room = out->GetSize() / (2 * channels);
    const int64_t count = std::min<int64_t>(end - first, room);
    BYTE* target = nullptr;
    if (count <= 0 || FAILED(out->GetPointer(&target))) {
      out->Release();
      return E_FAIL;
    }
    for (int c = 0; c < channels; ++c) sources[c] = pcm[ordered ? map[c] : c] + first;
    interleavePcm16(sources.data(), channels, count, reinterpret_cast<int16_t*>(target));
    out->SetActualDataLength(static_cast<LONG>(count * 2 * channels));
    if (timed) {
      REFERENCE_TIME from = start + framesToUnits(first, rate);
      REFERENCE_TIME to = start + framesToUnits(first + count, rate);
      out->SetTime(&from, &to);
    } else {
      out->SetTime(nullptr, nullptr);
    }
    out->SetMediaTime(nullptr, nullptr);
    out->SetSyncPoint(TRUE);
    out->SetPreroll(FALSE);
    out->SetDiscontinuity(discontinuity);
    discontinuity = false;
    hr = m_pOutput->Deliver(out);
    out->Release();
    if (hr != S_OK) return hr;
    first += count;
  }
  return S_OK;
}

}  // namespace host
