// The exported interface of a RealAudio codec library ("COOK.dll" and the
// like), as the RealAudio decoder loads and calls it. Every entry point
// answers a result of 0 or more on success and a negative one on failure.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#define RACALL __cdecl
#else
#define RACALL
#endif

// The codec's opaque handle, written by RAOpenCodec(2).
typedef void* RACodecContext;

#pragma pack(push, 1)
// Handed to RAInitDecoder. The 32-bit build keeps the 26-byte layout of the
// codec libraries; a 64-bit build widens the last field to a pointer.
struct RAInitParams {
  DWORD sampleRate;
  WORD bitsPerSample;
  WORD channels;
  WORD reserved;  // always 100
  DWORD subPacketSize;
  DWORD codedFrameSize;
  DWORD codecDataLength;
  const BYTE* codecData;  // codecDataLength bytes, read during the call only
};
#pragma pack(pop)
static_assert(sizeof(RAInitParams) == 22 + sizeof(void*),
              "the codec data's address closes the block");
static_assert(sizeof(void*) != 4 || sizeof(RAInitParams) == 26, "26 bytes in 32-bit builds");

const WORD kRAInitReserved = 100;

extern "C" {
// The ANSI text "DT_Codecs=" followed by the codec folder.
typedef LONG(RACALL* PFN_RASetDLLAccessPath)(const char* accessPath);
typedef LONG(RACALL* PFN_RAOpenCodec)(RACodecContext* context);
typedef LONG(RACALL* PFN_RAOpenCodec2)(RACodecContext* context, const char* codecFolder);
typedef LONG(RACALL* PFN_RAInitDecoder)(RACodecContext context, const RAInitParams* params);
typedef LONG(RACALL* PFN_RASetFlavor)(RACodecContext context, WORD flavor);
// Decodes one coded frame into 16-bit interleaved PCM. *outLength holds the
// buffer's size going in and the bytes written coming out; userData is -1.
typedef LONG(RACALL* PFN_RADecode)(RACodecContext context, const BYTE* frame, ULONG frameLength,
                                   BYTE* out, ULONG* outLength, LONG userData);
// Ends decoding; RACloseCodec then frees the context.
typedef LONG(RACALL* PFN_RAFreeDecoder)(RACodecContext context);
typedef LONG(RACALL* PFN_RACloseCodec)(RACodecContext context);
// A flavour's property bytes (*size of them), NULL when it has none.
typedef void*(RACALL* PFN_RAGetFlavorProperty)(RACodecContext context, WORD flavor,
                                                WORD property, WORD* size);
}
