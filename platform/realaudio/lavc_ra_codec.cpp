// libavcodec behind the RealAudio codec entry points.
#include "platform/realaudio/lavc_ra_codec.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Sipro packet sizes by flavour.
const ULONG kSiproPacketSizes[] = {29, 19, 37, 20};
const ULONG k14_4PacketSize = 20;

// Maps the kind to libavcodec's id. A value outside the enum falls through to AV_CODEC_ID_NONE,
// for which openDecoder finds no decoder and answers RA_E_FAIL.
AVCodecID codecId(LavcRaCodec::Kind kind) {
  switch (kind) {
    case LavcRaCodec::k14_4: return AV_CODEC_ID_RA_144;
    case LavcRaCodec::k28_8: return AV_CODEC_ID_RA_288;
    case LavcRaCodec::kAtrac3: return AV_CODEC_ID_ATRAC3;
    case LavcRaCodec::kCook: return AV_CODEC_ID_COOK;
    case LavcRaCodec::kSipr: return AV_CODEC_ID_SIPR;
  }
  return AV_CODEC_ID_NONE;
}

bool isMono(LavcRaCodec::Kind kind) {
  return kind == LavcRaCodec::k14_4 || kind == LavcRaCodec::k28_8 || kind == LavcRaCodec::kSipr;
}

int16_t toInt16(float sample) {
  const long value = lrintf(sample * 32768.0f);
  return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

}  // namespace

LavcRaCodec::LavcRaCodec(Kind kind) : m_kind(kind) {}

LavcRaCodec::~LavcRaCodec() { closeDecoder(); }

// The step decode takes through a frame, and also the decoder's block_align and the data part of
// m_padded. For 28.8, ATRAC3 and Cook it is 0 until init has stored their sizes.
ULONG LavcRaCodec::packetSize() const {
  switch (m_kind) {
    case k14_4: return k14_4PacketSize;
    case k28_8: return m_codedFrameSize;
    case kAtrac3:
    case kCook: return m_subPacketSize;
    case kSipr: return m_flavor < 4 ? kSiproPacketSizes[m_flavor] : 0;
  }
  return 0;
}

LONG LavcRaCodec::init(const RAInitParams& params) {
  // Freeing first clears m_initialised, so a block refused below leaves the codec without a
  // decoder even when an earlier init had succeeded.
  freeDecoder();
  if (params.bitsPerSample != 16 || params.sampleRate == 0 ||
      params.sampleRate > kRAMaxSampleRate || params.channels == 0 ||
      params.channels > kRAMaxChannels || (isMono(m_kind) && params.channels != 1))
    return RA_E_INVALIDARG;
  if (params.codecDataLength > kRAMaxCodecData || (params.codecDataLength > 0 && !params.codecData))
    return RA_E_INVALIDARG;
  if (params.codedFrameSize > kRAMaxFrameSize) return RA_E_INVALIDARG;
  if (m_kind == k28_8 && params.codedFrameSize == 0) return RA_E_INVALIDARG;
  // Packets are cut out of the coded frame, so a sub-packet may not be larger than it. As
  // codedFrameSize is capped above, this also bounds the packet size that is later cast to int.
  if ((m_kind == kAtrac3 || m_kind == kCook) &&
      (params.subPacketSize == 0 || params.subPacketSize > params.codedFrameSize))
    return RA_E_INVALIDARG;
  m_sampleRate = params.sampleRate;
  m_channels = params.channels;
  m_subPacketSize = params.subPacketSize;
  m_codedFrameSize = params.codedFrameSize;
  m_codecData.assign(params.codecData, params.codecData + params.codecDataLength);
  const LONG result = openDecoder();
  if (result < 0) return result;
  m_initialised = true;
  return RA_OK;
}

LONG LavcRaCodec::setFlavor(WORD flavor) {
  if (m_kind == kSipr && flavor >= sizeof(kSiproPacketSizes) / sizeof(kSiproPacketSizes[0]))
    return RA_E_INVALIDARG;
  // The flavour changes the packet size for Sipro alone: going from 0 to 1 moves it from 29 to 19
  // bytes, and an open decoder must be remade with the new block_align. Before init the flavour is
  // just stored for openDecoder to use.
  const ULONG before = packetSize();
  m_flavor = flavor;
  if (m_initialised && packetSize() != before) {
    const LONG result = openDecoder();
    if (result < 0) {
      m_initialised = false;
      return result;
    }
  }
  return RA_OK;
}

// Builds the decoder from the stored parameters, so init and setFlavor can both call it. Each
// failure after the first close leaves context, packet and frame null.
LONG LavcRaCodec::openDecoder() {
  closeDecoder();
  const AVCodec* codec = avcodec_find_decoder(codecId(m_kind));
  if (!codec) return RA_E_FAIL;
  m_context = avcodec_alloc_context3(codec);
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_context || !m_packet || !m_frame) {
    closeDecoder();
    return RA_E_OUTOFMEMORY;
  }
  m_context->sample_rate = static_cast<int>(m_sampleRate);
  av_channel_layout_default(&m_context->ch_layout, m_channels);
  m_context->block_align = static_cast<int>(packetSize());
  if (!m_codecData.empty()) {
    // The context owns extradata and avcodec_free_context releases it, hence libavutil's
    // allocator. The zeroed tail is the padding libavcodec requires, because its readers may run
    // past the end.
    m_context->extradata =
        static_cast<uint8_t*>(av_mallocz(m_codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
      closeDecoder();
      return RA_E_OUTOFMEMORY;
    }
    std::memcpy(m_context->extradata, m_codecData.data(), m_codecData.size());
    m_context->extradata_size = static_cast<int>(m_codecData.size());
  }
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    closeDecoder();
    return RA_E_FAIL;
  }
  m_padded.assign(packetSize() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  return RA_OK;
}

// The libav free functions accept null pointers and reset them to null, so this can run repeatedly
// or on a half-built decoder.
void LavcRaCodec::closeDecoder() {
  avcodec_free_context(&m_context);
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
}

void LavcRaCodec::freeDecoder() {
  closeDecoder();
  m_initialised = false;
}

LONG LavcRaCodec::decode(const BYTE* frame, ULONG frameLength, BYTE* out, ULONG* outLength) {
  const ULONG capacity = *outLength;
  *outLength = 0;
  if (!m_initialised || !m_context) return RA_E_UNEXPECTED;
  const ULONG size = packetSize();
  if (size == 0 || frameLength < size) return RA_E_INVALIDARG;
  ULONG written = 0;
  // offset stays at or below frameLength, so the unsigned subtraction cannot wrap. With 50 bytes
  // and 20-byte packets it decodes at 0 and 20 and leaves the last 10.
  for (ULONG offset = 0; frameLength - offset >= size; offset += size) {
    // The copy gives each packet the zeroed padding that the caller's buffer need not have; just
    // the first size bytes are overwritten, so the padding stays zero.
    std::memcpy(m_padded.data(), frame + offset, size);
    m_packet->data = m_padded.data();
    m_packet->size = static_cast<int>(size);
    if (avcodec_send_packet(m_context, m_packet) < 0) return RA_E_FAIL;
    for (;;) {
      const int received = avcodec_receive_frame(m_context, m_frame);
      // EAGAIN means the decoder wants more input. Draining up to that point lets the next send be
      // accepted, and a packet may yield no frame at all.
      if (received == AVERROR(EAGAIN)) break;
      if (received < 0) return RA_E_FAIL;
      const LONG appended = appendPcm(m_frame, out, capacity, &written);
      av_frame_unref(m_frame);
      if (appended < 0) return appended;
    }
  }
  *outLength = written;
  return RA_OK;
}

LONG LavcRaCodec::appendPcm(const AVFrame* frame, BYTE* out, ULONG capacity,
                            ULONG* written) const {
  const int channels = frame->ch_layout.nb_channels;
  // The caller expects the channel count given to init, so a stream that decodes to another count
  // is refused rather than interleaved differently.
  if (channels != m_channels || frame->nb_samples < 0) return RA_E_FAIL;
  const uint64_t samples = static_cast<uint64_t>(frame->nb_samples) * static_cast<unsigned>(channels);
  const uint64_t bytes = samples * sizeof(int16_t);
  // *written grows only after this check has passed, so it never exceeds capacity and the
  // subtraction cannot wrap.
  if (bytes > capacity - *written) return RA_E_BUFFERTOOSMALL;
  int16_t* target = reinterpret_cast<int16_t*>(out + *written);
  const int count = frame->nb_samples;
  switch (frame->format) {
    case AV_SAMPLE_FMT_S16:
      std::memcpy(target, frame->data[0], static_cast<size_t>(bytes));
      break;
    case AV_SAMPLE_FMT_S16P:
      for (int c = 0; c < channels; ++c) {
        const int16_t* plane = reinterpret_cast<const int16_t*>(frame->extended_data[c]);
        // Interleaves the planes: with two channels, sample 3 of channel 1 lands at index 3 * 2 +
        // 1 = 7.
        for (int i = 0; i < count; ++i) target[i * channels + c] = plane[i];
      }
      break;
    case AV_SAMPLE_FMT_FLT: {
      const float* source = reinterpret_cast<const float*>(frame->data[0]);
      for (uint64_t i = 0; i < samples; ++i) target[i] = toInt16(source[i]);
      break;
    }
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < channels; ++c) {
        const float* plane = reinterpret_cast<const float*>(frame->extended_data[c]);
        for (int i = 0; i < count; ++i) target[i * channels + c] = toInt16(plane[i]);
      }
      break;
    default:
      return RA_E_FAIL;
  }
  *written += static_cast<ULONG>(bytes);
  return RA_OK;
}
