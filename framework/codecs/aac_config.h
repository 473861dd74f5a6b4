// The MPEG-4 AudioSpecificConfig of an AAC stream, built from its sample
// rate, profile and channel count.
#pragma once

#include "platform/win32.h"

enum { kMaxAudioSpecificConfigLength = 5 };

// Writes the 2-byte AudioSpecificConfig (audio object type profile + 1, the
// frequency index nearest the rate, the channel configuration) to `out`, or,
// for a negative profile, the 5-byte form of object type |profile| + 1 with
// the explicit backward-compatible SBR signal at twice the rate. `out` holds
// kMaxAudioSpecificConfigLength bytes. Returns the number of bytes written.
int makeAudioSpecificConfig(int sampleRate, int profile, int channels, BYTE* out);
