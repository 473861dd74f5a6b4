// Media types and small helpers shared by the DirectShow tests.
#pragma once

#include <vector>

#include "platform/baseclasses/streams.h"

// 16-bit PCM of `channels` channels at 44.1 kHz.
inline CMediaType pcmType(WORD channels = 2) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX* wfx =
      reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = 44100;
  wfx->wBitsPerSample = 16;
  wfx->nBlockAlign = static_cast<WORD>(2 * channels);
  wfx->nAvgBytesPerSec = 44100u * wfx->nBlockAlign;
  mt.SetSampleSize(wfx->nBlockAlign);
  return mt;
}

// An audio type of the wave-format subtype `tag`.
inline CMediaType tagType(DWORD tag) {
  CMediaType mt = pcmType();
  FOURCCMap subtype(tag);
  mt.SetSubtype(&subtype);
  reinterpret_cast<WAVEFORMATEX*>(mt.Format())->wFormatTag =
      static_cast<WORD>(tag);
  return mt;
}

inline std::vector<BYTE> bytesOf(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values) out.push_back(static_cast<BYTE>(v));
  return out;
}

// Calls Release on scope exit.
template <typename T>
struct Releaser {
  T* p;
  explicit Releaser(T* ptr) : p(ptr) {}
  ~Releaser() {
    if (p) p->Release();
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
};
