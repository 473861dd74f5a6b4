// The decoding graph over libavcodec's AC-3, E-AC-3 and DTS decoders, with
// libswresample converting to interleaved 16-bit PCM.
#include "platform/valib/dvd_graph.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "platform/valib/ac3_header.h"
#include "platform/valib/dts_header.h"
#include "platform/valib/spdif_header.h"
#include "platform/valib/stream_buffer.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace valib {

namespace {

#ifndef _WIN32
// Debian's libavcodec brings in libraries whose load-time allocations an
// unload would orphan: once a module that links the graph is loaded, the
// FFmpeg libraries stay for the process's life.
bool keepLoaded(const void* symbol) {
  Dl_info info;
  if (!dladdr(symbol, &info) || !info.dli_fname) return false;
  // RTLD_NOLOAD takes a handle only to a library already in the process, and RTLD_NODELETE keeps
  // it mapped through later dlclose calls.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
const bool g_ffmpegKeptLoaded = keepLoaded(reinterpret_cast<const void*>(&avcodec_version)) &&
                                keepLoaded(reinterpret_cast<const void*>(&swresample_version)) &&
                                keepLoaded(reinterpret_cast<const void*>(&avutil_version));
#endif

// Samples per channel a decoded frame may hold: beyond every AC-3 and DTS
// frame, so that a damaged stream cannot ask for more.
const int kMaxFrameSamples = 8192;

// WAVE positions of a speaker mask, in FFmpeg's channel-mask bits: a
// single surround channel is the back centre.
uint64_t waveChannelMask(int mask) {
  uint64_t wave = 0;
  if (mask & kMaskL) wave |= AV_CH_FRONT_LEFT;
  if (mask & kMaskR) wave |= AV_CH_FRONT_RIGHT;
  if (mask & kMaskC) wave |= AV_CH_FRONT_CENTER;
  if (mask & kMaskLfe) wave |= AV_CH_LOW_FREQUENCY;
  if ((mask & kMaskSL) && (mask & kMaskSR))
    wave |= AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT;
  else if (mask & (kMaskSL | kMaskSR))
    wave |= AV_CH_BACK_CENTER;
  return wave;
}

AVCodecID codecId(Codec codec) {
  switch (codec) {
    case Codec::kAc3: return AV_CODEC_ID_AC3;
    case Codec::kEac3: return AV_CODEC_ID_EAC3;
    case Codec::kDts: return AV_CODEC_ID_DTS;
    default: return AV_CODEC_ID_NONE;
  }
}

const HeaderParser* parserForFormat(int format) {
  switch (format) {
    case kFormatSpdif: return &spdifHeader;
    case kFormatAc3: return &ac3Header;
    case kFormatDts: return &dtsHeader;
    default: return nullptr;
  }
}

}  // namespace

// Stream bytes enter sync, which finds the frames; each frame is normalised into frameBytes,
// decoded, resampled and queued in pending until getChunk takes it. The decoder objects and the
// resampler are freed together, while output and outputLayout outlive them, so a change of codec
// in mid-stream does not change the format handed out.
struct DVDGraph::Impl {
  ~Impl() { closeDecoder(); }

  // FFmpeg's free functions accept null and null the pointer they are given, so this also serves a
  // half-opened decoder or a second call. The stale resampler rate and format do no harm, because
  // setUpResampler tests the resampler pointer first.
  void closeDecoder() {
    avcodec_free_context(&context);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_channel_layout_uninit(&resamplerInLayout);
    codec = Codec::kNone;
  }

  bool openDecoder(Codec wanted);
  void decodeFrame();
  void convert();
  bool setUpResampler();

  Speakers input;
  Speakers output;
  AVChannelLayout outputLayout = {};
  StreamBuffer sync;
  std::deque<std::vector<uint8_t>> pending;
  // The current frame in big-endian 16-bit form, with FFmpeg's padding.
  std::vector<uint8_t> frameBytes;

  Codec codec = Codec::kNone;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  AVChannelLayout resamplerInLayout = {};
  int resamplerInFormat = -1;
  int resamplerInRate = 0;
};

bool DVDGraph::Impl::openDecoder(Codec wanted) {
  // The open decoder is kept while the codec stays the same, because it carries state from one
  // frame to the next.
  if (codec == wanted && context) return true;
  closeDecoder();
  const AVCodec* decoder = avcodec_find_decoder(codecId(wanted));
  if (!decoder) return false;
  context = avcodec_alloc_context3(decoder);
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (!context || !packet || !frame || avcodec_open2(context, decoder, nullptr) < 0) {
    closeDecoder();
    return false;
  }
  // Set only on success: after a failure codec stays kNone and the next frame tries again.
  codec = wanted;
  return true;
}

bool DVDGraph::Impl::setUpResampler() {
  // Only the input side is compared. The output side changes only through setInput, whose reset
  // frees the resampler.
  if (resampler && resamplerInFormat == frame->format && resamplerInRate == frame->sample_rate &&
      av_channel_layout_compare(&resamplerInLayout, &frame->ch_layout) == 0)
    return true;
  swr_free(&resampler);
  av_channel_layout_uninit(&resamplerInLayout);
  if (swr_alloc_set_opts2(&resampler, &outputLayout, AV_SAMPLE_FMT_S16, output.sampleRate,
                          &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                          frame->sample_rate, 0, nullptr) < 0 ||
      swr_init(resampler) < 0 ||
      av_channel_layout_copy(&resamplerInLayout, &frame->ch_layout) < 0) {
    // Freed so that the next frame builds a new resampler instead of reusing one that is half set
    // up.
    swr_free(&resampler);
    return false;
  }
  resamplerInFormat = frame->format;
  resamplerInRate = frame->sample_rate;
  return true;
}

void DVDGraph::Impl::convert() {
  if (frame->nb_samples <= 0 || frame->nb_samples > kMaxFrameSamples || frame->sample_rate <= 0 ||
      frame->ch_layout.nb_channels <= 0)
    return;
  if (!setUpResampler()) return;
  const int channels = outputLayout.nb_channels;
  // An upper bound that includes samples the resampler still holds back, so the buffer is cut to
  // the produced count afterwards. For 1536 stereo samples produced, the chunk is 1536 * 2 * 2 =
  // 6144 bytes.
  const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
  if (capacity <= 0) return;
  std::vector<uint8_t> pcm(static_cast<size_t>(capacity) * static_cast<size_t>(channels) * 2);
  uint8_t* out[1] = {pcm.data()};
  const int produced = swr_convert(resampler, out, capacity,
                                   const_cast<const uint8_t**>(frame->extended_data),
                                   frame->nb_samples);
  if (produced <= 0) return;
  pcm.resize(static_cast<size_t>(produced) * static_cast<size_t>(channels) * 2);
  pending.push_back(std::move(pcm));
}

void DVDGraph::Impl::decodeFrame() {
  const HeaderInfo& info = sync.headerInfo();
  // E-AC-3 substreams beyond the first independent one are not decoded.
  if (!info.audio || info.dependent) return;
  const uint8_t* data = sync.frame();
  const size_t size = sync.frameSize();
  // The offset is checked first and then subtracted, so a large payloadSize cannot wrap around in
  // a sum.
  if (info.payloadOffset > size || info.payloadSize > size - info.payloadOffset) return;

  // Refilled with zeros for each frame, which also clears the padding that FFmpeg's bit readers
  // may run into.
  frameBytes.assign(info.payloadSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* payload = data + info.payloadOffset;
  // A byte swap is enough inside a burst, because the burst parser accepts only DTS frames in the
  // 16-bit big-endian form there.
  if (info.spdifType != 0)
    spdifPayloadToBigEndian(payload, info.payloadSize, info.bitstream, frameBytes.data());
  else if (info.codec == Codec::kDts)
    dtsTo16BitBigEndian(payload, size - info.payloadOffset, info.bitstream, frameBytes.data(),
                        info.payloadSize);
  else
    std::memcpy(frameBytes.data(), payload, info.payloadSize);

  // Settled from the frame header before the decoder runs, so the first frame with a usable mask
  // and rate fixes the output even if its decoding then fails.
  if (output.format == kFormatUnknown) {
    const uint64_t wave = waveChannelMask(info.speakers.mask);
    if (wave == 0 || info.speakers.sampleRate <= 0) return;
    av_channel_layout_uninit(&outputLayout);
    av_channel_layout_from_mask(&outputLayout, wave);
    output = Speakers(kFormatPcm16, info.speakers.mask, info.speakers.sampleRate);
  }
  if (!openDecoder(info.codec)) return;
  // The packet only borrows frameBytes and has no reference-counted buffer, so FFmpeg copies
  // whatever it needs to keep and the vector can be refilled for the next frame.
  packet->data = frameBytes.data();
  packet->size = static_cast<int>(info.payloadSize);
  if (avcodec_send_packet(context, packet) < 0) return;
  // A packet may yield no frame or several; draining them all leaves the decoder ready to accept
  // the next packet.
  while (avcodec_receive_frame(context, frame) == 0) {
    convert();
    av_frame_unref(frame);
  }
}

DVDGraph::DVDGraph() : m_impl(new Impl) {
  // The server writes no log: neither do the libraries inside it.
  static std::once_flag quiet;
  // The log level is global to the process, so setting it once covers every graph.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Impl's destructor frees the decoder side but not this layout, so it is released here while
// m_impl still exists.
DVDGraph::~DVDGraph() { av_channel_layout_uninit(&m_impl->outputLayout); }

bool DVDGraph::setInput(const Speakers& speakers) {
  m_impl->input = speakers;
  // reset() leaves the output format alone; clearing it here is what lets the next frame choose it
  // afresh.
  m_impl->output = Speakers();
  av_channel_layout_uninit(&m_impl->outputLayout);
  m_impl->sync.reset();
  reset();
  const HeaderParser* parser = parserForFormat(speakers.format);
  return parser && m_impl->sync.setParser(parser);
}

const Speakers& DVDGraph::input() const { return m_impl->input; }

const Speakers& DVDGraph::output() const { return m_impl->output; }

bool DVDGraph::process(const Chunk& chunk) {
  if (!m_impl->sync.parser()) return false;
  const uint8_t* data = chunk.data;
  const uint8_t* end = chunk.data ? chunk.data + chunk.size : nullptr;
  while (m_impl->sync.load(&data, end)) m_impl->decodeFrame();
  // Frames that fail to decode are dropped silently; the result tells only whether a parser is
  // set.
  return true;
}

void DVDGraph::flush() {
  while (m_impl->sync.flush()) m_impl->decodeFrame();
}

bool DVDGraph::isEmpty() const { return m_impl->pending.empty(); }

bool DVDGraph::getChunk(Chunk* out) {
  if (m_impl->pending.empty()) return false;
  // The current output fits every pending chunk, because setInput empties the queue whenever it
  // clears the format.
  out->adopt(m_impl->output, std::move(m_impl->pending.front()));
  m_impl->pending.pop_front();
  return true;
}

void DVDGraph::reset() {
  m_impl->sync.resetSync();
  m_impl->pending.clear();
  m_impl->closeDecoder();
}

}  // namespace valib
