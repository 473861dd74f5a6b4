// Microsoft ADPCM and IMA ADPCM blocks.
#include "decoders/adpcm/adpcm_blocks.h"

#include <algorithm>

#include "platform/readers/endian.h"

namespace {

// Expands ADPCM blocks whose headers carry all the starting state, so nothing passes from one
// block to the next. The sample-count functions act as the gate: the block decoders return 0 when
// the count is 0, and otherwise rely on the header being present. Each block decoder loads one
// state per channel from the header, writes the header's samples, then feeds the 4-bit codes in
// stream order to the nibble decoder. The order matters, since every code changes the state that
// the next one is read with.
const int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                               768, 614, 512, 409, 307, 230, 230, 230};
// Weights of the last two samples in units of 1/256: {512, -256} predicts twice the last sample
// minus the one before.
const int kMsCoefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},     {192, 64},
                                   {240, 0},   {460, -208}, {392, -232}};
// A delta of 0 could never grow again by multiplication, and small ones round down to it: 230 * 1
// / 256 is 0.
constexpr int kMsMinimumDelta = 16;
constexpr int kMsMaximumDelta = 32767;

const int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaMaximumIndex = 88;
constexpr size_t kImaStereoGroup = 8;

int16_t clamp16(int v) { return static_cast<int16_t>(std::min(32767, std::max(-32768, v))); }

// Written byte by byte, so the output is little-endian on any host and needs no alignment.
void put16(uint8_t* out, int16_t sample) {
  const uint16_t v = static_cast<uint16_t>(sample);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

int16_t get16(const uint8_t* p) { return static_cast<int16_t>(readLE16(p)); }

}  // namespace

// The code must be 0 to 15. With samples 100 and 90, weights 512 and -256, and delta 16, the
// prediction is 110; code 15 counts as -1 and gives 94. The new delta, 230 * 16 / 256 = 14, is
// raised to 16.
int16_t decodeMsAdpcmNibble(MsAdpcmState* s, int code) {
  const int predicted = (s->sample1 * s->coef1 + s->sample2 * s->coef2) / 256;
  const int signedCode = code & 8 ? code - 16 : code;
  const int16_t sample = clamp16(predicted + signedCode * s->delta);
  s->sample2 = s->sample1;
  s->sample1 = sample;
  s->delta = std::min(kMsMaximumDelta, std::max(kMsMinimumDelta, kMsAdaptation[code] * s->delta / 256));
  return sample;
}

int16_t decodeImaAdpcmNibble(ImaAdpcmState* s, int code) {
  const int step = kImaSteps[s->index];
  // Each part is shifted down separately, and the rounding matters: step 7 with code 7 gives 0 + 7
  // + 3 + 1 = 11, where 7 * 15 / 8 would give 13. The index then moves from 0 to 8, for a step of
  // 16.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  s->sample = clamp16(code & 8 ? s->sample - diff : s->sample + diff);
  s->index = std::min(kImaMaximumIndex, std::max(0, s->index + kImaIndex[code]));
  return static_cast<int16_t>(s->sample);
}

size_t msAdpcmSamplesPerBlock(size_t blockBytes, int channels) {
  if (channels < 1 || channels > 2) return 0;
  const size_t header = kMsAdpcmHeaderBytes * static_cast<size_t>(channels);
  if (blockBytes < header) return 0;
  // Two codes per byte, plus the two samples in the header: a 1024-byte stereo block gives 1010 +
  // 2 = 1012 per channel.
  return (blockBytes - header) * 2 / static_cast<size_t>(channels) + 2;
}

size_t imaAdpcmSamplesPerBlock(size_t blockBytes, int channels) {
  if (channels < 1 || channels > 2) return 0;
  const size_t header = kImaAdpcmHeaderBytes * static_cast<size_t>(channels);
  if (blockBytes < header) return 0;
  const size_t data = blockBytes - header;
  if (channels == 1) return data * 2 + 1;
  // A group of 8 bytes holds 8 samples for each channel, and the header adds one. A 1024-byte
  // stereo block has 127 groups and gives 1017; a partial group at the end is not counted.
  return data / kImaStereoGroup * kImaStereoGroup + 1;
}

size_t decodeMsAdpcmBlock(const uint8_t* block, size_t blockBytes, int channels, uint8_t* out) {
  const size_t samples = msAdpcmSamplesPerBlock(blockBytes, channels);
  if (samples == 0) return 0;
  const int c = channels;
  MsAdpcmState state[2];
  for (int ch = 0; ch < c; ++ch) {
    const int predictor = std::min<int>(block[ch], 6);
    state[ch].coef1 = kMsCoefficients[predictor][0];
    state[ch].coef2 = kMsCoefficients[predictor][1];
    // Header fields are grouped by kind, not by channel. In stereo the predictors are at 0, the
    // deltas at 2, the newer samples at 6 and the older ones at 10.
    state[ch].delta = get16(block + c + 2 * ch);
    state[ch].sample1 = get16(block + 3 * c + 2 * ch);
    state[ch].sample2 = get16(block + 5 * c + 2 * ch);
  }
  uint8_t* o = out;
  // sample2 is the older of the two, so it is written first.
  for (int ch = 0; ch < c; ++ch, o += 2) put16(o, static_cast<int16_t>(state[ch].sample2));
  for (int ch = 0; ch < c; ++ch, o += 2) put16(o, static_cast<int16_t>(state[ch].sample1));
  // Each byte: its high nibble to the first channel, its low nibble to the
  // second (mono: both to the one channel, high first).
  const uint8_t* data = block + kMsAdpcmHeaderBytes * static_cast<size_t>(c);
  const uint8_t* end = block + blockBytes;
  // In mono this is the first state again, so both nibbles of a byte advance the same channel.
  MsAdpcmState& second = state[c - 1];
  for (; data < end; ++data, o += 4) {
    put16(o, decodeMsAdpcmNibble(&state[0], *data >> 4));
    put16(o + 2, decodeMsAdpcmNibble(&second, *data & 0x0F));
  }
  return static_cast<size_t>(o - out);
}

size_t decodeImaAdpcmBlock(const uint8_t* block, size_t blockBytes, int channels, uint8_t* out) {
  const size_t samples = imaAdpcmSamplesPerBlock(blockBytes, channels);
  if (samples == 0) return 0;
  const int c = channels;
  ImaAdpcmState state[2];
  uint8_t* o = out;
  for (int ch = 0; ch < c; ++ch, o += 2) {
    const uint8_t* header = block + kImaAdpcmHeaderBytes * static_cast<size_t>(ch);
    state[ch].sample = get16(header);
    state[ch].index = std::min<int>(header[2], kImaMaximumIndex);
    put16(o, static_cast<int16_t>(state[ch].sample));
  }
  const uint8_t* data = block + kImaAdpcmHeaderBytes * static_cast<size_t>(c);
  if (c == 1) {
    for (const uint8_t* end = block + blockBytes; data < end; ++data, o += 4) {
      // Low nibble first, the reverse of the Microsoft order above.
      put16(o, decodeImaAdpcmNibble(&state[0], *data & 0x0F));
      put16(o + 2, decodeImaAdpcmNibble(&state[0], *data >> 4));
    }
    return static_cast<size_t>(o - out);
  }
  // Groups of 8 bytes: 4 of the first channel, then 4 of the second, each
  // byte two consecutive samples of its channel, low nibble first.
  const size_t groups = (samples - 1) / kImaStereoGroup;
  for (size_t g = 0; g < groups; ++g, data += kImaStereoGroup) {
    for (int ch = 0; ch < 2; ++ch) {
      const uint8_t* bytes = data + 4 * ch;
      for (int i = 0; i < 4; ++i) {
        // The output interleaves the channels while the input does not. For the second channel's
        // byte 1, the low nibble goes to offset 10 and the high one to 14, the right-hand places
        // of frames 2 and 3.
        put16(o + (4 * i) * 2 + 2 * ch, decodeImaAdpcmNibble(&state[ch], bytes[i] & 0x0F));
        put16(o + (4 * i + 2) * 2 + 2 * ch, decodeImaAdpcmNibble(&state[ch], bytes[i] >> 4));
      }
    }
    o += kImaStereoGroup * 2 * 2;
  }
  return static_cast<size_t>(o - out);
}
