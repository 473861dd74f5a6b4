// Speaker descriptions of the DTS/AC-3 kit: the stream format, the speaker
// mask, the sample rate, the channels' relation and the sample level.
#pragma once

#include <cstdint>

namespace valib {

// Format numbers.
enum {
  kFormatUnknown = -1,
  kFormatPcm16 = 1,
  kFormatSpdif = 11,
  kFormatAc3 = 13,
  kFormatDts = 14,
};

// Speaker positions, bit numbers of the mask. The low six are the
// positions of a 5.1 layout; a single surround channel takes the first
// surround position (kSpeakerSL).
enum {
  kSpeakerL = 0,
  kSpeakerC = 1,
  kSpeakerR = 2,
  kSpeakerSL = 3,
  kSpeakerSR = 4,
  kSpeakerLfe = 5,
  kSpeakerCL = 6,
  kSpeakerCR = 7,
  kSpeakerBL = 8,
  kSpeakerBC = 9,
  kSpeakerBR = 10,
};

enum : int {
  kMaskL = 1 << kSpeakerL,
  kMaskC = 1 << kSpeakerC,
  kMaskR = 1 << kSpeakerR,
  kMaskSL = 1 << kSpeakerSL,
  kMaskSR = 1 << kSpeakerSR,
  kMaskLfe = 1 << kSpeakerLfe,
  kMaskStereo = kMaskL | kMaskR,
  kMask5_1 = kMaskL | kMaskC | kMaskR | kMaskSL | kMaskSR | kMaskLfe,
};

// Channel relations.
enum {
  kRelationNone = 0,
};

// The sample level a format's data is scaled to: 32767 for 16-bit PCM,
// 1.0 for the compressed formats.
double defaultLevel(int format);

struct Speakers {
  Speakers() = default;
  // A negative level stands for the format's default level.
  Speakers(int format, int mask, int sampleRate, double level = -1,
           int relation = kRelationNone);

  bool operator==(const Speakers& other) const;
  bool operator!=(const Speakers& other) const { return !(*this == other); }

  int format = kFormatUnknown;
  int mask = 0;
  int sampleRate = 0;
  int relation = kRelationNone;
  double level = 1.0;
};

// The number of positions set among the mask's low six bits (0 to 6).
int countLowSpeakers(int mask);
// The number of positions set in the whole mask.
int countSpeakers(int mask);

}  // namespace valib
