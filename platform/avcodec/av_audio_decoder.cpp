// libavcodec decoding with libswresample's sample-format conversion; the rate
// and the channel layout pass through unchanged.
#include "platform/avcodec/av_audio_decoder.h"

#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {
// Far beyond any codec's setup block; what a container declares is bounded
// before it reaches libavcodec.
constexpr size_t kMaxExtraSize = 1 << 20;
constexpr int kMaxChannels = 8;
constexpr int kMaxSampleRate = 384000;
}  // namespace

AvAudioDecoder::AvAudioDecoder() = default;

AvAudioDecoder::~AvAudioDecoder() { close(); }

// The free functions accept null and set the pointer to null, so this works on a half-opened
// decoder and may be repeated. m_outputBits is kept.
void AvAudioDecoder::close() {
  avcodec_free_context(&m_context);
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  swr_free(&m_converter);
  m_converterFormat = -1;
  m_channels = 0;
  m_sampleRate = 0;
}

bool AvAudioDecoder::open(const AvAudioParams& params, int outputBits) {
  // Comes before the checks, so refused parameters also leave the decoder closed rather than on
  // its old stream.
  close();
  if (outputBits != 8 && outputBits != 16) return false;
  if (params.channels < 1 || params.channels > kMaxChannels) return false;
  if (params.sampleRate < 1 || params.sampleRate > kMaxSampleRate) return false;
  if (params.blockAlign < 0 || params.bitRate < 0 || params.bitsPerCodedSample < 0) return false;
  if (params.extraSize > kMaxExtraSize || (params.extraSize && !params.extraData)) return false;
  // A codec object reports through its results, never on the console.
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_decoder(params.codec);
  if (!codec) return false;

  m_context = avcodec_alloc_context3(codec);
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_context || !m_packet || !m_frame) {
    close();
    return false;
  }
  m_context->sample_rate = params.sampleRate;
  // Only a starting layout for the count; the codec may replace it while opening.
  av_channel_layout_default(&m_context->ch_layout, params.channels);
  m_context->block_align = params.blockAlign;
  m_context->bit_rate = params.bitRate;
  m_context->bits_per_coded_sample = params.bitsPerCodedSample;
  if (params.extraSize) {
    // Comes from libavutil's allocator because the context owns it from here and
    // avcodec_free_context releases it. The zeroed tail is the padding that libavcodec's readers
    // may touch.
    m_context->extradata = static_cast<uint8_t*>(
        av_mallocz(params.extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
      close();
      return false;
    }
    std::memcpy(m_context->extradata, params.extraData, params.extraSize);
    m_context->extradata_size = static_cast<int>(params.extraSize);
  }
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    close();
    return false;
  }
  // The codec may take its layout from the setup bytes, but never another
  // count of channels than the stream declares: the output's frame size
  // follows the declared count.
  if (m_context->ch_layout.nb_channels != params.channels) {
    close();
    return false;
  }
  // Set only once the codec is open; appendFrame measures every frame against these two values.
  m_channels = params.channels;
  m_sampleRate = params.sampleRate;
  m_outputBits = outputBits;
  return true;
}

void AvAudioDecoder::setOutputBits(int outputBits) {
  if (outputBits != 8 && outputBits != 16) return;
  m_outputBits = outputBits;
  // Dropping the converter makes the next frame build one for the new width. PCM already appended
  // keeps its old width, so a caller must not mix the two in one buffer.
  swr_free(&m_converter);
  m_converterFormat = -1;
}

bool AvAudioDecoder::decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (!m_context) return false;
  // Nothing to decode counts as success, even with null data. It must not reach libavcodec, where
  // a packet without data means the end of the stream.
  if (size == 0) return true;
  // Leaves room for the padding, so the padded size still fits an int.
  if (!data || size > static_cast<size_t>(std::numeric_limits<int>::max()) - AV_INPUT_BUFFER_PADDING_SIZE)
    return false;
  // Refills the whole buffer with zeros, so no bytes of a longer earlier packet remain in the
  // padding.
  m_packetBytes.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(m_packetBytes.data(), data, size);
  // Resets the packet's fields. It only borrows m_packetBytes and holds no buffer reference to it,
  // so this never frees those bytes.
  av_packet_unref(m_packet);
  m_packet->data = m_packetBytes.data();
  m_packet->size = static_cast<int>(size);
  int sent = avcodec_send_packet(m_context, m_packet);
  // Runs even when the packet was refused, so frames that are ready reach out and do not block the
  // next packet.
  bool framesOk = receiveFrames(out);
  return sent >= 0 && framesOk;
}

void AvAudioDecoder::drain(std::vector<uint8_t>& out) {
  if (!m_context) return;
  // A null packet tells the codec that no more input comes, and it then hands over its delayed
  // frames.
  if (avcodec_send_packet(m_context, nullptr) >= 0) receiveFrames(out);
  // Leaves the draining state, in which the codec would refuse new packets.
  avcodec_flush_buffers(m_context);
}

void AvAudioDecoder::flush() {
  if (m_context) avcodec_flush_buffers(m_context);
}

bool AvAudioDecoder::receiveFrames(std::vector<uint8_t>& out) {
  bool ok = true;
  for (;;) {
    int result = avcodec_receive_frame(m_context, m_frame);
    if (result < 0) break;  // EAGAIN (wants input), EOF (drained) or an error
    // One unusable frame does not end the loop; later frames are still appended and the result
    // turns false.
    if (!appendFrame(*m_frame, out)) ok = false;
    av_frame_unref(m_frame);
  }
  return ok;
}

bool AvAudioDecoder::setUpConverter(const AVFrame& frame) {
  // Compares the sample format alone, because a change of output width has already freed the
  // converter.
  if (m_converter && frame.format == m_converterFormat) return true;
  swr_free(&m_converter);
  m_converterFormat = -1;
  // The same layout on both sides: only the sample format changes.
  AVChannelLayout layout;
  if (av_channel_layout_check(&frame.ch_layout))
    av_channel_layout_copy(&layout, &frame.ch_layout);
  else
    av_channel_layout_default(&layout, m_channels);
  AVSampleFormat outFormat = m_outputBits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  // The same rate on both sides means no resampling, so a frame yields no more samples than it
  // brings.
  int result = swr_alloc_set_opts2(&m_converter, &layout, outFormat, m_sampleRate, &layout,
                                   static_cast<AVSampleFormat>(frame.format), m_sampleRate, 0,
                                   nullptr);
  // The converter has its own copy of the layout, so this one is released on success and failure
  // alike.
  av_channel_layout_uninit(&layout);
  if (result < 0 || swr_init(m_converter) < 0) {
    // Left null with the format at -1, so the next frame tries again from scratch.
    swr_free(&m_converter);
    return false;
  }
  m_converterFormat = frame.format;
  return true;
}

bool AvAudioDecoder::appendFrame(const AVFrame& frame, std::vector<uint8_t>& out) {
  if (frame.nb_samples <= 0) return true;
  // A frame that changed its channel count or rate cannot continue this
  // stream's PCM.
  if (frame.ch_layout.nb_channels != m_channels || frame.sample_rate != m_sampleRate) return false;
  if (!setUpConverter(frame)) return false;
  size_t frameBytes = static_cast<size_t>(outputFrameBytes());
  size_t start = out.size();
  // Grows by the most the frame can yield: 1024 samples of 16-bit stereo take 1024 * 4 = 4096
  // bytes.
  out.resize(start + static_cast<size_t>(frame.nb_samples) * frameBytes);
  // Interleaved output has a single plane. The pointer is taken after the resize, which may move
  // the buffer.
  uint8_t* target[1] = {out.data() + start};
  int converted = swr_convert(m_converter, target, frame.nb_samples,
                              const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
  if (converted < 0) {
    // Drops the space added for this frame, so out ends with the PCM of the earlier ones.
    out.resize(start);
    return false;
  }
  // Trims the tail to what was really converted.
  out.resize(start + static_cast<size_t>(converted) * frameBytes);
  return true;
}

}  // namespace platform
