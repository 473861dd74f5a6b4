// One decoding context of a stand-in RealAudio codec library: what the
// library's exported entry points do, behind them. A context is used by one
// thread at a time.
#pragma once

#include "platform/realaudio/ra_codec_api.h"

// Limits on what the initialisation block may ask for.
const DWORD kRAMaxSampleRate = 192000;
const WORD kRAMaxChannels = 8;
const DWORD kRAMaxCodecData = 1u << 20;
const DWORD kRAMaxFrameSize = 1u << 20;

#define RA_OK 0L
#define RA_E_FAIL ((LONG)0x80004005L)
#define RA_E_INVALIDARG ((LONG)0x80070057L)
#define RA_E_OUTOFMEMORY ((LONG)0x8007000EL)
#define RA_E_UNEXPECTED ((LONG)0x8000FFFFL)
// The output buffer cannot hold the frame's PCM.
#define RA_E_BUFFERTOOSMALL ((LONG)0x8007007AL)

class RaCodec {
 public:
  virtual ~RaCodec() = default;
  // Checks the block and makes the decoder; codec data is copied. A second
  // call replaces the first.
  virtual LONG init(const RAInitParams& params) = 0;
  // Takes the flavour; the codecs whose frames depend on it remake their
  // decoder. Valid before or after init.
  virtual LONG setFlavor(WORD flavor) = 0;
  // Decodes one coded frame into 16-bit interleaved PCM at out, which holds
  // *outLength bytes; *outLength becomes the bytes written (0 on failure).
  virtual LONG decode(const BYTE* frame, ULONG frameLength, BYTE* out, ULONG* outLength) = 0;
  // Frees the decoder; init may make a new one.
  virtual void freeDecoder() = 0;
};

// The codec of this library; each library defines it.
RaCodec* createLibraryCodec();
