// The AudioSpecificConfig: its builder and its reader.
#include "framework/codecs/aac_config.h"

#include <cstdint>

#include "framework/codecs/aac_program_config.h"
#include "framework/codecs/adts_header.h"
#include "platform/readers/bit_reader.h"

namespace {

// The frequency index whose rate lies nearest: the thresholds halfway
// between the standard rates.
int frequencyIndex(int64_t sampleRate) {
  static const int kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                    23004, 18783, 13856, 11502, 9391};
  int index = 0;
  for (int threshold : kThresholds) {
    if (sampleRate >= threshold) return index;
    ++index;
  }
  return index;
}

const int kExplicitFrequency = 15;
const int kSbrObjectType = 5;
const int kPsObjectType = 29;
const int kSyncExtension = 0x2B7;
const int kPsSyncExtension = 0x548;

int readObjectType(BitReader& r) {
  const int type = static_cast<int>(r.bits(5));
  return type == 31 ? 32 + static_cast<int>(r.bits(6)) : type;
}

// 0 for the reserved indexes 13 and 14.
int readSampleRate(BitReader& r) {
  const int index = static_cast<int>(r.bits(4));
  if (index == kExplicitFrequency) return static_cast<int>(r.bits(24));
  if (index == 12) return 7350;
  return adtsSampleRate(index);
}

// 0 for the reserved configurations.
int channelsOfConfiguration(int configuration) {
  static const int kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
  return kChannels[configuration & 15];
}

// The general audio coder's config: only the program config element of
// configuration 0 says anything of the output; the rest is passed.
bool readGeneralAudioConfig(BitReader& r, AacConfig* config) {
  r.skip(1);  // frame length flag
  if (r.bit()) r.skip(14);  // core coder delay
  const bool extension = r.bit();
  if (config->channelConfiguration == 0) {
    DWORD speakers[kMaxPceChannels];
    config->channels = readAacProgramConfig(&r, speakers);
  }
  const int type = config->objectType;
  if (type == 6 || type == 20) r.skip(3);  // layer number
  if (extension) {
    if (type == 22) r.skip(5 + 11);
    if (type == 17 || type == 19 || type == 20 || type == 23) r.skip(3);
    r.skip(1);
  }
  return r.ok() && config->channels > 0;
}

bool isGeneralAudioType(int type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

bool hasErrorProtectionConfig(int type) {
  return type == 17 || (type >= 19 && type <= 27) || type == 39;
}

}  // namespace

bool parseAudioSpecificConfig(const BYTE* data, int size, AacConfig* config) {
  *config = AacConfig();
  if (!data || size <= 0) return false;
  BitReader r(data, static_cast<size_t>(size));
  config->objectType = readObjectType(r);
  config->sampleRate = readSampleRate(r);
  config->channelConfiguration = static_cast<int>(r.bits(4));
  config->channels = channelsOfConfiguration(config->channelConfiguration);
  if (!r.ok() || config->sampleRate <= 0) return false;
  if (config->channelConfiguration != 0 && config->channels == 0) return false;

  bool hierarchical = false;
  if (config->objectType == kSbrObjectType || config->objectType == kPsObjectType) {
    // Explicit hierarchical signalling: the SBR rate, then the core type.
    hierarchical = true;
    config->sbr = true;
    config->ps = config->objectType == kPsObjectType;
    config->extensionSampleRate = readSampleRate(r);
    config->objectType = readObjectType(r);
    if (config->objectType == 22) r.skip(4);
    if (!r.ok() || config->extensionSampleRate <= 0) return false;
  }
  if (!isGeneralAudioType(config->objectType)) return config->channels > 0;
  if (!readGeneralAudioConfig(r, config)) return false;
  if (hasErrorProtectionConfig(config->objectType)) r.skip(2);
  if (!r.ok()) return false;

  // Backward-compatible signalling behind the core config.
  if (!hierarchical && r.bitsLeft() >= 16 && r.peek(11) == kSyncExtension) {
    r.skip(11);
    const int extensionType = readObjectType(r);
    if (extensionType == kSbrObjectType) {
      config->sbr = r.bit();
      if (config->sbr) {
        config->extensionSampleRate = readSampleRate(r);
        if (r.bitsLeft() >= 12 && r.peek(11) == kPsSyncExtension) {
          r.skip(11);
          config->ps = r.bit();
        }
      }
    }
    if (!r.ok()) return false;
  }
  return true;
}

int makeAudioSpecificConfig(int sampleRate, int profile, int channels, BYTE* out) {
  const int index = frequencyIndex(sampleRate);
  const int64_t objectType = (profile < 0 ? -static_cast<int64_t>(profile) : profile) + 1;
  // The channel configuration is a 4-bit field; a larger count must not
  // spill into the frequency index bit.
  out[0] = static_cast<BYTE>(((objectType << 3) | (index >> 1)) & 0xFF);
  out[1] = static_cast<BYTE>((((index & 1) << 7) | ((channels & 0x0F) << 3)) & 0xFF);
  if (profile >= 0) return 2;
  // Sync extension type 0x2B7, extension object type 5 (SBR), SBR present,
  // and the frequency index of the doubled output rate.
  const int extensionIndex = frequencyIndex(static_cast<int64_t>(sampleRate) * 2);
  out[2] = 0x56;
  out[3] = 0xE5;
  out[4] = static_cast<BYTE>(0x80 | (extensionIndex << 3));
  return 5;
}
