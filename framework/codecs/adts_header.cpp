// Decoding of ADTS frame headers.
#include "framework/codecs/adts_header.h"

namespace {

const int kSampleRates[kAdtsSampleRateCount] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// 1,024 samples in 100 ns units, times the sample rate.
const int64_t kFrameDurationNumerator = 10240000000LL;

}  // namespace

int adtsSampleRate(int samplingFrequencyIndex) {
  if (samplingFrequencyIndex < 0 || samplingFrequencyIndex >= kAdtsSampleRateCount) return 0;
  return kSampleRates[samplingFrequencyIndex];
}

int AdtsHeader::sampleRate() const { return adtsSampleRate(samplingFrequencyIndex); }

bool decodeAdtsHeader(const BYTE* b, int size, AdtsHeader* h) {
  if (!b || size < kAdtsShortHeaderLength) return false;
  h->syncword = (b[0] << 4) | (b[1] >> 4);
  h->id = (b[1] >> 3) & 1;
  h->layer = (b[1] >> 1) & 3;
  h->protectionAbsent = b[1] & 1;
  h->profile = b[2] >> 6;
  h->samplingFrequencyIndex = (b[2] >> 2) & 0x0F;
  h->privateBit = (b[2] >> 1) & 1;
  h->channelConfiguration = ((b[2] & 1) << 2) | (b[3] >> 6);
  h->originalCopy = (b[3] >> 5) & 1;
  h->home = (b[3] >> 4) & 1;
  h->copyrightIdBit = (b[3] >> 3) & 1;
  h->copyrightIdStart = (b[3] >> 2) & 1;
  // The 13-bit length is split 2, 8 and 3 bits over three bytes: parts of 1, 0x20 and 3 give 2048
  // + 256 + 3 = 2307. It includes the header.
  h->frameLength = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
  h->bufferFullness = ((b[5] & 0x1F) << 6) | (b[6] >> 2);
  h->rawDataBlocks = b[6] & 3;
  h->crc = 0;
  if (h->syncword != 0xFFF) return false;
  if (!h->protectionAbsent) {
    if (size < kAdtsLongHeaderLength) return false;
    h->crc = (b[7] << 8) | b[8];
  }
  // Refusing index 12 and above keeps the rate below from being 0, which the duration divides by;
  // the length test keeps the payload at one byte or more.
  if (h->layer != 0 || h->samplingFrequencyIndex >= kAdtsSampleRateCount ||
      h->frameLength <= h->headerLength())
    return false;
  const int rate = h->sampleRate();
  h->payloadLength = h->frameLength - h->headerLength();
  // Both derived values round down: at 44100 Hz a 371-byte frame gives 15977 bytes per second and
  // a duration of 232199 units, about 23.2 ms.
  h->byteRate = static_cast<int32_t>(static_cast<int64_t>(rate) * h->frameLength / 1024);
  h->frameDuration = kFrameDurationNumerator / rate;
  return true;
}
