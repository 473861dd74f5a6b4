// RealAudio's AAC codec over FAAD2.
#pragma once

#include <vector>

#include "platform/realaudio/ra_codec.h"

class FaadRaCodec : public RaCodec {
 public:
  FaadRaCodec() = default;
  ~FaadRaCodec() override;

  // The codec data is the byte 2 followed by the MPEG-4 AudioSpecificConfig;
  // anything else is refused.
  LONG init(const RAInitParams& params) override;
  // AAC has no flavours: any is taken.
  LONG setFlavor(WORD flavor) override;
  // One raw access unit per frame. Channels come out in WAVE speaker order;
  // the first unit yields no PCM (FAAD2's delay).
  LONG decode(const BYTE* frame, ULONG frameLength, BYTE* out, ULONG* outLength) override;
  void freeDecoder() override;

 private:
  void* m_decoder = nullptr;  // NeAACDecHandle
  WORD m_channels = 0;
};
