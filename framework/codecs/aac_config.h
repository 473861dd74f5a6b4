// The MPEG-4 AudioSpecificConfig of an AAC stream: built from its sample
// rate, profile and channel count, and read for what a decoder puts out.
#pragma once

#include "platform/win32.h"

enum { kMaxAudioSpecificConfigLength = 5 };

// Writes the 2-byte AudioSpecificConfig (audio object type profile + 1, the
// frequency index nearest the rate, the channel configuration) to `out`, or,
// for a negative profile, the 5-byte form of object type |profile| + 1 with
// the explicit backward-compatible SBR signal at twice the rate. `out` holds
// kMaxAudioSpecificConfigLength bytes. Returns the number of bytes written.
int makeAudioSpecificConfig(int sampleRate, int profile, int channels, BYTE* out);

// What an AudioSpecificConfig (ISO/IEC 14496-3) says of the audio.
struct AacConfig {
  int objectType = 0;  // of the core coder: 2 for AAC LC
  int sampleRate = 0;  // of the core coder
  int channelConfiguration = 0;
  // From the channel configuration, or counted in the program config
  // element when the configuration is 0.
  int channels = 0;
  // SBR and parametric stereo signalled present, explicitly (object type 5
  // or 29, or the backward-compatible sync extension).
  bool sbr = false;
  bool ps = false;
  int extensionSampleRate = 0;  // of SBR

  // What a decoder puts out: the SBR rate when SBR is signalled, and two
  // channels from a mono core with parametric stereo.
  int outputSampleRate() const { return sbr && extensionSampleRate ? extensionSampleRate : sampleRate; }
  int outputChannels() const { return ps && channels == 1 ? 2 : channels; }
};

// Reads the config. False, with *config partly filled, when the bytes end
// early or name a reserved frequency index or channel configuration.
bool parseAudioSpecificConfig(const BYTE* data, int size, AacConfig* config);
