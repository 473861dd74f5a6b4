// The settings interface of the MP3 encoder. Setters only store; Start hands
// the values to the library. 0 when a value is accepted, -1 when refused.
#pragma once

#include "platform/com.h"

AK_DEFINE_GUID(IID_ILameStreamEncoder, 0x1D3F6DBD, 0x1240, 0x4FA3, 0xBE, 0x50, 0x3C, 0xF7, 0x20,
               0x62, 0x29, 0xD8);

struct ILameStreamEncoder : public IUnknown {
  // 0 keeps the library's default bitrate.
  STDMETHOD_(int, SetBitrate)(int kbps) = 0;
  // 0 constant, 1 average, 2 variable bitrate.
  STDMETHOD_(int, SetBitrateMode)(int mode) = 0;
  // 0 (best) to 9.
  STDMETHOD_(int, SetVbrQuality)(int quality) = 0;
  // The library's named presets 1000 to 1007; a preset overrides the
  // bitrate and bitrate mode.
  STDMETHOD_(int, SetPreset)(int preset) = 0;
  STDMETHOD_(int, SetVbrBitrateRange)(int minKbps, int maxKbps) = 0;
  // 0 stereo, 1 joint stereo, 3 mono.
  STDMETHOD_(int, SetChannelMode)(int mode) = 0;
  // 0 leaves the total unset.
  STDMETHOD_(int, SetTotalSamples)(int samples) = 0;
  STDMETHOD_(void, SetCopyright)(BOOL copyright) = 0;
  STDMETHOD_(void, SetOriginal)(BOOL original) = 0;
  // CRC protection of the frames.
  STDMETHOD_(void, SetErrorProtection)(BOOL protect) = 0;
  // The library's version; writes nothing unless both pointers are given.
  STDMETHOD_(void, GetVersion)(int* major, int* minor) = 0;
};
