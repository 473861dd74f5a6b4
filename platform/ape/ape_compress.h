// IAPECompress / CAPECompress: PCM to a stream of version 3.99 through a
// CIO that can write, seek and read back (Finish rewrites the head). Not
// thread-safe; the CIO must outlive the compressor, which does not own it.
#pragma once

#include <memory>

#include "platform/ape/ape_io.h"
#include "platform/ape/ape_types.h"
#include "platform/dshow/mmreg.h"

class IAPECompress {
 public:
  virtual ~IAPECompress() {}

  // Writes the stream's head at the output's current position. The format
  // must be PCM of 1 or 2 channels, 8, 16 or 24 bits and a rate above 0
  // (its block align is not relied on); the level one of the five levels.
  // `maxAudioBytes` bounds the PCM to come (the seek table is sized for
  // it; APE_MAX_AUDIO_BYTES_UNKNOWN sizes it for 2 GiB); `headerData` is
  // a WAVE header to store, or NULL with APE_CREATE_WAV_HEADER_ON_DECOMPRESSION.
  // 0 or an APE_ERROR_* code (a failure leaves the compressor unstarted).
  virtual int StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes = APE_MAX_AUDIO_BYTES_UNKNOWN,
                      int compressionLevel = APE_COMPRESSION_LEVEL_NORMAL, const void* headerData = nullptr,
                      int headerBytes = APE_CREATE_WAV_HEADER_ON_DECOMPRESSION) = 0;
  // Takes interleaved PCM of any length, writing each frame as it fills.
  // 0 or an APE_ERROR_* code; after a failure every call fails.
  virtual int AddData(unsigned char* data, int bytes) = 0;
  // Writes the last frame and any terminating data, then rewrites the head
  // (descriptor, header, seek table) at the stream's start. A stream
  // without a single sample frame is refused (APE_ERROR_NO_AUDIO). Bytes
  // that do not fill a last sample frame are dropped. 0 or an error code.
  virtual int Finish(unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes) = 0;
};

class CAPECompress : public IAPECompress {
 public:
  CAPECompress();
  ~CAPECompress() override;
  int StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes = APE_MAX_AUDIO_BYTES_UNKNOWN,
              int compressionLevel = APE_COMPRESSION_LEVEL_NORMAL, const void* headerData = nullptr,
              int headerBytes = APE_CREATE_WAV_HEADER_ON_DECOMPRESSION) override;
  int AddData(unsigned char* data, int bytes) override;
  int Finish(unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes) override;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};
