// IAPEDecompress: PCM from a stream of version 3.99 or later, read through
// a CIO, with sample-frame ("block") seeking. Not thread-safe; the CIO must
// outlive the decompressor, which does not own it.
#pragma once

#include <cstdint>

#include "platform/ape/ape_io.h"
#include "platform/ape/ape_types.h"

class IAPEDecompress {
 public:
  virtual ~IAPEDecompress() {}

  // Decodes up to `blocks` sample frames of interleaved PCM in the stream's
  // own format (8-bit unsigned, 16- or 24-bit little-endian) into `buffer`.
  // *blocksRetrieved counts what was written, in every case. Returns 0 for
  // the stream's audio (0 blocks at the end), or:
  // - APE_ERROR_INVALID_CHECKSUM or APE_ERROR_DECOMPRESSING_FRAME with
  //   blocks of a frame that failed its check or whose data is broken,
  //   written as silence so that time runs on; one call never mixes such
  //   blocks with good ones;
  // - APE_ERROR_DECOMPRESSING_FRAME with no blocks where a frame's data
  //   ends early (a cut stream): the blocks before the cut came out as
  //   audio, and decoding goes on at the next frame.
  virtual int GetData(char* buffer, int blocks, int* blocksRetrieved) = 0;
  // Positions the decoder at sample frame `block` (0 to the total; the
  // total is the end). 0 or APE_ERROR_BAD_PARAMETER.
  virtual int Seek(int block) = 0;
  // The value of a field (ape_types.h); pointer-sized so that
  // APE_INFO_WAVEFORMATEX can take a pointer in param1.
  virtual intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1 = 0, intptr_t param2 = 0) = 0;
};

// A decompressor over `io`, or NULL with *errorCode (when not NULL) set
// to why: the stream is checked in full at creation.
IAPEDecompress* CreateIAPEDecompressEx(CIO* io, int* errorCode);
