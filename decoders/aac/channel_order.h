// The speaker order of the decoder's output: the reordering of FAAD2's
// channels into the order of the channel mask announced.
#pragma once

#include <cstdint>

#include "framework/pcm_media_type.h"
#include "platform/dshow/mmreg.h"
#include "platform/win32.h"

// FAAD2's speaker codes (its channel_position values).
enum AacSpeakerPosition {
  kAacUnknownChannel = 0,
  kAacFrontCenter = 1,
  kAacFrontLeft = 2,
  kAacFrontRight = 3,
  kAacSideLeft = 4,
  kAacSideRight = 5,
  kAacBackLeft = 6,
  kAacBackRight = 7,
  kAacBackCenter = 8,
  kAacLfe = 9,
};

enum { kMaxReorderedChannels = 64, kAacMaxPceChannels = 64 };

// FAAD2's code for a WAVE speaker; kAacUnknownChannel for one it has none
// for (left and right of centre count as left and right).
unsigned char aacSpeakerPosition(DWORD speaker);

// Fills map[i] with the decoder channel that goes to output channel i, for
// the speakers of `mask` taken in ascending bit order. Speakers are matched
// by position first, then a side pair stands in for a back pair and the
// reverse; channels left over keep their order in the remaining places. A
// mask of 0, or one whose speaker count differs from `channels`, gives the
// identity. Returns whether the map is other than the identity.
bool buildChannelMap(const unsigned char* positions, int channels, DWORD mask, int* map);

// Copies interleaved 16-bit frames from `source` to `target` (which must not
// overlap): output channel i takes input channel map[i].
void copyReorderedChannels(int16_t* target, const int16_t* source, int64_t frames, int channels,
                           const int* map);
