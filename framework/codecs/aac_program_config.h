// The program config element of an AAC stream whose channel configuration
// is 0: found at the start of an ADTS frame's raw data block and carried
// into the AudioSpecificConfig, where it describes the channels.
#pragma once

#include "platform/win32.h"

// The most bytes an AudioSpecificConfig with a program config element
// takes (its comment field included).
enum { kMaxPceConfigLength = 512 };

// Writes to `out` the AudioSpecificConfig of audio object type
// `profile` + 1, frequency index `frequencyIndex` and channel
// configuration 0, whose GASpecificConfig holds the program config element
// that opens the raw data block `block` (after any fill and data stream
// elements). Answers the config's length and sets *channels to the count
// the element describes; 0 when the block opens with no whole element.
int makeAudioSpecificConfigWithPce(int frequencyIndex, int profile, const BYTE* block, int size,
                                   BYTE out[kMaxPceConfigLength], int* channels);

// What a decoder puts out for an AudioSpecificConfig: the channel count
// (8 for channel configuration 7, which a decoder delivers as 7.1) and the
// speaker mask of the channels. The mask is the one for the count where
// there is one (channelMaskForCount); for other counts it is built from
// the program config element's speakers. When those name no WAVE layout
// (ffmpeg's 6.1 element lists its LFE as a side channel) the channels are
// taken to be in WAVE order already: 7 channels as 6.1, others with no
// mask. `speakers` names the WAVE speaker of each channel in the
// element's own order (the order a decoder delivers them), and is set
// (`fromProgramConfig`) only when every channel has one.
enum { kMaxPceChannels = 64 };
struct AacOutputLayout {
  int channelConfiguration = 0;
  int channels = 0;
  DWORD channelMask = 0;
  bool fromProgramConfig = false;
  DWORD speakers[kMaxPceChannels] = {};
};
// False when the config's head cannot be read.
bool aacOutputLayout(const BYTE* config, int size, int decoderChannels, AacOutputLayout* layout);

class BitReader;
// Reads a whole program config element at `in` (its byte alignment taken
// from the reader's start, as in an AudioSpecificConfig) and names the
// speaker of each channel in its listing order: front, a single channel
// the centre, the first pair left and right, a second pair left and right
// of centre; side, a pair; back, a pair and a centre; then the LFE; 0 for
// a channel no WAVE speaker names. `speakers` holds kMaxPceChannels; more
// channels are counted, not named. Answers the channel count; -1 when the
// element does not fit.
int readAacProgramConfig(BitReader* in, DWORD* speakers);
