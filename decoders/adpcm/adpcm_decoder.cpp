// The ADPCM decoder filter.
#include "decoders/adpcm/adpcm_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoders/adpcm/adpcm_blocks.h"
#include "framework/class_ids.h"
#include "framework/media_time.h"
#include "framework/media_types.h"
#include "framework/one_second_buffers.h"
#include "framework/pcm_media_type.h"
#include "framework/wave_format.h"
#include "framework/wave_subtypes.h"
#include "platform/dshow/mmreg.h"

namespace {

// Cuts the incoming byte stream into ADPCM blocks of a fixed size and delivers them as timed PCM.
// CheckInputType fixes the block size, format tag and channel count before connection, and Receive
// then works from them. Blocks may straddle input samples, so Receive keeps an unfinished one in
// m_blockBuffer, with its length and start time, and completes it from the next sample. Whole
// blocks go through decodeInto, which stamps and delivers what decodeBlocks writes.
constexpr int32_t kDefaultBlockSize = 1024;
constexpr LONG kOutputBuffers = 8;
// Decoded PCM takes at most four times the bytes of its blocks.
constexpr size_t kOutputPerInputByte = 4;

bool isAdpcm(const CMediaType& type) {
  return IsEqualGUID(*type.Type(), MEDIATYPE_Audio) &&
         (IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_WAVE_ADPCM) ||
          IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_WAVE_IMA_ADPCM));
}

}  // namespace

CUnknown* CALLBACK CAdpcmDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CAdpcmDecoder* decoder = new (std::nothrow) CAdpcmDecoder(outer);
  if (!decoder && phr) *phr = E_OUTOFMEMORY;
  return decoder;
}

CAdpcmDecoder::CAdpcmDecoder(LPUNKNOWN outer)
    : CTransformFilter(L"AdpcmDecoder", outer, CLSID_AdpcmDecoder) {}

CAdpcmDecoder::~CAdpcmDecoder() {}

HRESULT CAdpcmDecoder::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn || !isAdpcm(*mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Once connected, only the subtype is checked, so a later query cannot reset the block state of
  // a running stream.
  if (m_pInput && m_pInput->IsConnected()) return S_OK;
  return setInputFormat(mtIn);
}

HRESULT CAdpcmDecoder::setInputFormat(const CMediaType* mtIn) {
  WAVEFORMATEX format;
  if (!readWaveFormat(*mtIn, &format)) return E_FAIL;
  // A block align of 0 falls back to the default size.
  const int32_t blockSize = format.nBlockAlign ? format.nBlockAlign : kDefaultBlockSize;
  if (format.wFormatTag != WAVE_FORMAT_ADPCM && format.wFormatTag != WAVE_FORMAT_IMA_ADPCM)
    return E_FAIL;
  // The block layouts are those of one and two channels; a rate of 0 gives
  // no times.
  if (format.nChannels < 1 || format.nChannels > 2 || format.nSamplesPerSec == 0) return E_FAIL;
  // The count is wanted only to refuse a block too small for its header, which would never decode.
  const size_t samples =
      format.wFormatTag == WAVE_FORMAT_ADPCM
          ? msAdpcmSamplesPerBlock(static_cast<size_t>(blockSize), format.nChannels)
          : imaAdpcmSamplesPerBlock(static_cast<size_t>(blockSize), format.nChannels);
  if (samples == 0) return E_FAIL;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(blockSize));
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  // The members change only after every check and the allocation have succeeded, so a refused type
  // leaves the earlier format whole.
  m_blockBuffer.swap(buffer);
  m_blockSize = blockSize;
  m_formatTag = format.wFormatTag;
  m_channels = format.nChannels;
  // Bytes collected under the earlier format would not fit the new block layout.
  m_pendingBytes = 0;
  return S_OK;
}

HRESULT CAdpcmDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut || !isAdpcm(*mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAdpcmDecoder::GetMediaType(int position, CMediaType* mediaType) {
  return getPcm16MediaTypeForInput(position, m_pInput, PcmTypeOffer::kExtensibleThenPlain,
                                   mediaType);
}

HRESULT CAdpcmDecoder::DecideBufferSize(IMemAllocator* allocator,
                                        ALLOCATOR_PROPERTIES* properties) {
  // Receive needs room for at least one decoded block: 4096 bytes for a block of 1024.
  const LONG blocks = static_cast<LONG>(kOutputPerInputByte) * m_blockSize;
  return decideOneSecondBuffers(m_pInput, m_pOutput->CurrentMediaType(), kOutputBuffers,
                                allocator, properties, blocks);
}

// The block size must be above 0 for the loop to advance, which Receive checks beforehand. A tail
// shorter than a block is ignored, and one refused block makes the whole result 0.
size_t CAdpcmDecoder::decodeBlocks(const uint8_t* data, size_t bytes, uint8_t* output) const {
  const size_t block = static_cast<size_t>(m_blockSize);
  size_t written = 0;
  for (size_t at = 0; at + block <= bytes; at += block) {
    const size_t n = m_formatTag == WAVE_FORMAT_ADPCM
                         ? decodeMsAdpcmBlock(data + at, block, m_channels, output + written)
                         : decodeImaAdpcmBlock(data + at, block, m_channels, output + written);
    if (n == 0) return 0;
    written += n;
  }
  return written;
}

HRESULT CAdpcmDecoder::decodeInto(IMediaSample* out, const uint8_t* data, size_t bytes,
                                  REFERENCE_TIME start, bool discontinuity, REFERENCE_TIME* stop) {
  BYTE* buffer = nullptr;
  HRESULT hr = out->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  // There is no bound on the output here: Receive passes only as many bytes as the buffer can hold
  // decoded.
  const size_t written = decodeBlocks(data, bytes, buffer);
  if (written == 0) return E_FAIL;
  WAVEFORMATEX format;
  // The duration comes from the bytes written and the output type's byte rate: 4048 bytes at
  // 176400 per second last about 22.9 ms. Without a usable rate the stop equals the start.
  const bool timed =
      readWaveFormat(m_pOutput->CurrentMediaType(), &format) && format.nAvgBytesPerSec > 0;
  *stop = start + (timed ? scaleClamped(static_cast<int64_t>(written), kUnitsPerSecond,
                                        format.nAvgBytesPerSec)
                         : 0);
  REFERENCE_TIME end = *stop;
  out->SetTime(&start, &end);
  out->SetMediaTime(nullptr, nullptr);
  out->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  out->SetSyncPoint(TRUE);
  out->SetActualDataLength(static_cast<LONG>(written));
  // PCM before the segment start is decoded but not delivered.
  return start >= 0 ? m_pOutput->Deliver(out) : S_OK;
}

HRESULT CAdpcmDecoder::Receive(IMediaSample* sample) {
  BYTE* input = nullptr;
  HRESULT hr = sample->GetPointer(&input);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (m_blockSize <= 0 || m_blockBuffer.size() != static_cast<size_t>(m_blockSize)) return E_FAIL;
  const size_t block = static_cast<size_t>(m_blockSize);
  const uint8_t* data = input;
  size_t left = static_cast<size_t>(length);

  bool blockPending = false;
  if (m_pendingBytes > 0) {
    // With 1000 bytes of a 1024-byte block pending, a 500-byte sample gives up 24 and keeps 476
    // for the loop below.
    const size_t take = std::min(left, block - static_cast<size_t>(m_pendingBytes));
    std::memcpy(m_blockBuffer.data() + m_pendingBytes, data, take);
    m_pendingBytes += static_cast<int32_t>(take);
    data += take;
    left -= take;
    // Still incomplete: the block keeps its earlier start time and waits for more data.
    if (static_cast<size_t>(m_pendingBytes) < block) return S_OK;
    blockPending = true;
    // The count is cleared at once, but the bytes stay in the buffer until the loop has decoded
    // them.
    m_pendingBytes = 0;
  }

  REFERENCE_TIME start = 0, stop = 0;
  hr = sample->GetTime(&start, &stop);
  // Only the start is used, so a missing stop time does no harm. A sample without a time counts
  // from 0.
  if (hr != S_OK && hr != VFW_S_NO_STOP_TIME) start = 0;
  bool discontinuity = sample->IsDiscontinuity() == S_OK;

  while (blockPending || left >= block) {
    IMediaSample* out = nullptr;
    hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Room is measured in input bytes: an output buffer of 16384 bytes takes 4096, or four blocks
    // of 1024.
    const size_t room = static_cast<size_t>(std::max<LONG>(out->GetSize(), 0)) / kOutputPerInputByte;
    const uint8_t* from = data;
    size_t n = 0;
    REFERENCE_TIME fromTime = start;
    if (blockPending) {
      // The completed block keeps the time it began at; the sample's own
      // blocks follow it.
      from = m_blockBuffer.data();
      n = room >= block ? block : 0;
      fromTime = m_pendingStart;
    } else {
      n = std::min(left, room) / block * block;
    }
    // Not even one block fits. Going on would consume nothing and repeat the loop forever.
    if (n == 0) {
      out->Release();
      return E_FAIL;
    }
    hr = decodeInto(out, from, n, fromTime, discontinuity, &stop);
    out->Release();
    // S_FALSE from downstream also ends the loop and goes back upstream, so delivery stops there.
    if (hr != S_OK) return hr;
    if (blockPending) {
      blockPending = false;
    } else {
      data += n;
      left -= n;
    }
    // Only the first buffer made from a sample carries its discontinuity.
    discontinuity = false;
    // Each buffer starts where the previous one stopped. After a completed pending block, the
    // sample's own blocks follow that block's end instead of the sample's start time.
    start = stop;
  }

  // Less than one block is left here, so it fits the buffer, and any pending block there has
  // already been decoded. The start kept is the time its first byte falls on.
  if (left > 0) {
    std::memcpy(m_blockBuffer.data(), data, left);
    m_pendingBytes = static_cast<int32_t>(left);
    m_pendingStart = start;
  }
  return S_OK;
}

HRESULT CAdpcmDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&m_csReceive);
  // The beginning of a block from the old segment must not be joined to data from the new one. The
  // lock keeps this from happening during other work done under it.
  m_pendingBytes = 0;
  return CTransformFilter::NewSegment(start, stop, rate);
}
