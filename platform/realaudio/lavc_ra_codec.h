// The RealAudio codecs that libavcodec decodes: 14.4, 28.8, ATRAC3, Cook
// and Sipro.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/realaudio/ra_codec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class LavcRaCodec : public RaCodec {
 public:
  enum Kind { k14_4, k28_8, kAtrac3, kCook, kSipr };

  explicit LavcRaCodec(Kind kind);
  ~LavcRaCodec() override;

  // Mono codecs (14.4, 28.8, Sipro) take one channel only. A 28.8 packet is
  // one coded frame, an ATRAC3 or Cook packet one sub-packet, a Sipro packet
  // the size its flavour (0 to 3) gives; 14.4 packets are 20 bytes.
  LONG init(const RAInitParams& params) override;
  LONG setFlavor(WORD flavor) override;
  // The frame is decoded a packet at a time; bytes after the last whole
  // packet are passed over, and a frame shorter than one packet is refused.
  LONG decode(const BYTE* frame, ULONG frameLength, BYTE* out, ULONG* outLength) override;
  void freeDecoder() override;

 private:
  ULONG packetSize() const;
  LONG openDecoder();
  void closeDecoder();
  // Appends the frame as 16-bit interleaved samples behind *written bytes.
  LONG appendPcm(const AVFrame* frame, BYTE* out, ULONG capacity, ULONG* written) const;

  const Kind m_kind;
  bool m_initialised = false;
  DWORD m_sampleRate = 0;
  WORD m_channels = 0;
  DWORD m_subPacketSize = 0;
  DWORD m_codedFrameSize = 0;
  WORD m_flavor = 0;
  std::vector<uint8_t> m_codecData;
  AVCodecContext* m_context = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  std::vector<uint8_t> m_padded;  // one packet and the decoder's padding
};
