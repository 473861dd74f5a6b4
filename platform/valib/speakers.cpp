// Speaker descriptions.
#include "platform/valib/speakers.h"

namespace valib {

double defaultLevel(int format) { return format == kFormatPcm16 ? 32767.0 : 1.0; }

// A negative level is resolved to the format's default here, so 16-bit PCM built without a level
// stores 32767, and equality later compares that resolved number.
Speakers::Speakers(int format_, int mask_, int sampleRate_, double level_, int relation_)
    : format(format_),
      mask(mask_),
      sampleRate(sampleRate_),
      relation(relation_),
      level(level_ < 0 ? defaultLevel(format_) : level_) {}

bool Speakers::operator==(const Speakers& other) const {
  return format == other.format && mask == other.mask && sampleRate == other.sampleRate &&
         relation == other.relation && level == other.level;
}

int countSpeakers(int mask) { return __builtin_popcount(static_cast<unsigned>(mask)); }

// Mask 0x207 counts 3 here but 4 in countSpeakers, because 0x3F drops bit 9.
int countLowSpeakers(int mask) { return countSpeakers(mask & 0x3F); }

}  // namespace valib
