// Microsoft ADPCM and IMA ADPCM blocks of one or two channels decoded to
// interleaved 16-bit little-endian PCM, each block by itself with its own
// header, with the standard tables of both formats.
#pragma once

#include <cstddef>
#include <cstdint>

// The decoding state of one Microsoft ADPCM channel.
struct MsAdpcmState {
  int delta;
  int sample1;
  int sample2;
  int coef1;
  int coef2;
};

// The decoding state of one IMA ADPCM channel.
struct ImaAdpcmState {
  int sample;
  int index;
};

// One 4-bit code: the new sample, the state moved on. The Microsoft delta
// is held to 16 bits as the block header stores it.
int16_t decodeMsAdpcmNibble(MsAdpcmState* state, int code);
int16_t decodeImaAdpcmNibble(ImaAdpcmState* state, int code);

// Bytes of block header per channel.
constexpr size_t kMsAdpcmHeaderBytes = 7;
constexpr size_t kImaAdpcmHeaderBytes = 4;

// Samples per channel that one block of `blockBytes` gives; 0 when the
// block does not hold its header or the channel count is not 1 or 2.
// Stereo IMA data is decoded in whole groups of 8 bytes.
size_t msAdpcmSamplesPerBlock(size_t blockBytes, int channels);
size_t imaAdpcmSamplesPerBlock(size_t blockBytes, int channels);

// Decodes one block into `out`, which holds samplesPerBlock x channels x 2
// bytes; reads no byte past the block. Returns the bytes written (0 for a
// block the count above refuses). A Microsoft ADPCM predictor above 6
// takes the last coefficient pair; an IMA step index above 88 counts as 88.
size_t decodeMsAdpcmBlock(const uint8_t* block, size_t blockBytes, int channels, uint8_t* out);
size_t decodeImaAdpcmBlock(const uint8_t* block, size_t blockBytes, int channels, uint8_t* out);
