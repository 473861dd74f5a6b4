// One compressed audio stream decoded by libavcodec into interleaved 8-bit
// unsigned or 16-bit signed little-endian PCM, through libswresample, for the
// platform's stand-ins of system and vendor decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace platform {

// What a container says about a stream; the decoder checks it.
struct AvAudioParams {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int sampleRate = 0;
  int channels = 0;
  int blockAlign = 0;
  int64_t bitRate = 0;
  int bitsPerCodedSample = 0;
  // The codec's setup bytes (copied by open).
  const uint8_t* extraData = nullptr;
  size_t extraSize = 0;
};

// Not thread-safe: one caller at a time. Opening a decoder silences
// libavcodec's console log for the whole process.
class AvAudioDecoder {
 public:
  AvAudioDecoder();
  ~AvAudioDecoder();
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  // Opens the decoder for the stream with the output width (8 or 16 bits);
  // false (and closed) when libavcodec refuses the stream. The channel order
  // of the output is the codec's own (WAVE order for the codecs that carry a
  // channel mask).
  bool open(const AvAudioParams& params, int outputBits);
  void close();
  // Changes the output width (8 or 16) from the next frame on.
  void setOutputBits(int outputBits);
  bool isOpen() const { return m_context != nullptr; }

  // Decodes one packet and appends its PCM to out. False when the packet
  // was refused as damaged; whatever it did yield is still appended.
  bool decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // End of stream: appends the output the codec still holds; afterwards the
  // decoder takes packets again.
  void drain(std::vector<uint8_t>& out);
  // Drops what the codec holds (after a seek).
  void flush();

  int channels() const { return m_channels; }
  int sampleRate() const { return m_sampleRate; }
  // Bytes of one output frame (all channels).
  int outputFrameBytes() const { return m_channels * m_outputBits / 8; }

 private:
  // Receives every frame the codec has ready; false when one was unusable.
  bool receiveFrames(std::vector<uint8_t>& out);
  bool appendFrame(const AVFrame& frame, std::vector<uint8_t>& out);
  bool setUpConverter(const AVFrame& frame);

  AVCodecContext* m_context = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwrContext* m_converter = nullptr;
  int m_converterFormat = -1;
  int m_channels = 0;
  int m_sampleRate = 0;
  int m_outputBits = 16;
  // The packet's bytes followed by the zeroed padding libavcodec reads past
  // the end.
  std::vector<uint8_t> m_packetBytes;
};

}  // namespace platform
