// A recording output stream and a small driver for the MP3 encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "encoders/encoder_interfaces.h"
#include "encoders/mp3/lame_stream_encoder.h"
#include "host/sinks/memory_sink.h"

namespace enctest {

// Records every write's size; can be told to refuse writes or seeks.
class RecordingSink : public CMemorySink {
 public:
  STDMETHODIMP Write(const void* buffer, ULONG bytes) override {
    if (failWritesFrom >= 0 && static_cast<int>(writes.size()) >= failWritesFrom) return E_FAIL;
    writes.push_back(bytes);
    return CMemorySink::Write(buffer, bytes);
  }
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override {
    if (failSeek) return E_FAIL;
    seeks.push_back(offset);
    return CMemorySink::Seek(offset, origin, newPosition);
  }
  std::vector<ULONG> writes;
  std::vector<LONGLONG> seeks;
  int failWritesFrom = -1;
  bool failSeek = false;
};

inline WAVEFORMATEX pcmFormat(int channels, int bits, int rate = 44100) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = static_cast<DWORD>(rate) * f.nBlockAlign;
  f.wBitsPerSample = static_cast<WORD>(bits);
  return f;
}

// An encoder made through its create function, holding one reference.
class EncoderRef {
 public:
  EncoderRef() {
    HRESULT hr = E_FAIL;
    CUnknown* object = LameStreamEncoder::CreateInstance(nullptr, &hr);
    object->NonDelegatingQueryInterface(IID_IEncoder, reinterpret_cast<void**>(&encoder));
    encoder->QueryInterface(IID_ILameStreamEncoder, reinterpret_cast<void**>(&settings));
    settings->Release();  // one reference, held through `encoder`
  }
  ~EncoderRef() { encoder->Release(); }
  EncoderRef(const EncoderRef&) = delete;
  EncoderRef& operator=(const EncoderRef&) = delete;
  IEncoder* operator->() const { return encoder; }

  IEncoder* encoder = nullptr;
  ILameStreamEncoder* settings = nullptr;
};

// Feeds `pcm` in the chunk sizes given (cycled; 0 means random sizes up to
// 8 KiB from a fixed seed). False when a call fails.
inline bool feed(IEncoder* encoder, std::vector<uint8_t> pcm, int chunk) {
  uint32_t seed = 2024;
  size_t pos = 0;
  while (pos < pcm.size()) {
    size_t n = static_cast<size_t>(chunk);
    if (chunk == 0) {
      seed = seed * 1103515245u + 12345u;
      n = 1 + (seed >> 16) % 8192;
    }
    if (n > pcm.size() - pos) n = pcm.size() - pos;
    if (encoder->Encode(pcm.data() + pos, static_cast<int>(n)) != 0) return false;
    pos += n;
  }
  return true;
}

}  // namespace enctest
