// The entry points every stand-in RealAudio codec library exports; the
// context handle is the library's RaCodec.
#include <new>

#include "platform/realaudio/ra_codec.h"

#ifdef _WIN32
#define RA_EXPORT extern "C" __declspec(dllexport)
#else
#define RA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// The handle is the RaCodec pointer itself, stored by openCodec. The cast checks nothing, so
// callers must pass a handle that is still open.
RaCodec* codecOf(RACodecContext context) { return static_cast<RaCodec*>(context); }

LONG openCodec(RACodecContext* context) {
  if (!context) return RA_E_INVALIDARG;
  *context = nullptr;
  RaCodec* codec = nullptr;
  try {
    // Catches a failed allocation here so that it reaches the C caller as a result code; *context
    // is already null by then.
    codec = createLibraryCodec();
  } catch (const std::bad_alloc&) {
    return RA_E_OUTOFMEMORY;
  }
  if (!codec) return RA_E_FAIL;
  *context = codec;
  return RA_OK;
}
}  // namespace

// The path is checked for null and otherwise ignored, as is RAOpenCodec2's folder.
RA_EXPORT LONG RACALL RASetDLLAccessPath(const char* accessPath) {
  return accessPath ? RA_OK : RA_E_INVALIDARG;
}

RA_EXPORT LONG RACALL RAOpenCodec(RACodecContext* context) { return openCodec(context); }

RA_EXPORT LONG RACALL RAOpenCodec2(RACodecContext* context, const char*) {
  return openCodec(context);
}

RA_EXPORT LONG RACALL RAInitDecoder(RACodecContext context, const RAInitParams* params) {
  if (!context || !params) return RA_E_INVALIDARG;
  return codecOf(context)->init(*params);
}

RA_EXPORT LONG RACALL RASetFlavor(RACodecContext context, WORD flavor) {
  if (!context) return RA_E_INVALIDARG;
  return codecOf(context)->setFlavor(flavor);
}

RA_EXPORT LONG RACALL RADecode(RACodecContext context, const BYTE* frame, ULONG frameLength,
                               BYTE* out, ULONG* outLength, LONG) {
  if (!context || !outLength) return RA_E_INVALIDARG;
  // Null pointers pass when their length is 0. The refusal clears *outLength itself because
  // decode, which normally does so, is not reached.
  if ((!frame && frameLength > 0) || (!out && *outLength > 0)) {
    *outLength = 0;
    return RA_E_INVALIDARG;
  }
  return codecOf(context)->decode(frame, frameLength, out, outLength);
}

RA_EXPORT LONG RACALL RAFreeDecoder(RACodecContext context) {
  if (!context) return RA_E_INVALIDARG;
  codecOf(context)->freeDecoder();
  return RA_OK;
}

RA_EXPORT LONG RACALL RACloseCodec(RACodecContext context) {
  if (!context) return RA_E_INVALIDARG;
  // The virtual destructor runs the concrete codec's cleanup. The handle is dangling afterwards
  // and must not be passed to any entry point.
  delete codecOf(context);
  return RA_OK;
}

RA_EXPORT void* RACALL RAGetFlavorProperty(RACodecContext, WORD, WORD, WORD* size) {
  // The stand-ins keep no flavour tables.
  if (size) *size = 0;
  return nullptr;
}

#if defined(AK_RA_CODEC_AAC)
#include "platform/realaudio/faad_ra_codec.h"
RaCodec* createLibraryCodec() { return new FaadRaCodec(); }
#elif defined(AK_RA_CODEC_KIND)
#include "platform/realaudio/lavc_ra_codec.h"
// The build defines AK_RA_CODEC_KIND as a bare enumerator name, so kCook expands to
// LavcRaCodec::kCook and fixes the codec for the whole library.
RaCodec* createLibraryCodec() { return new LavcRaCodec(LavcRaCodec::AK_RA_CODEC_KIND); }
#else
#error "AK_RA_CODEC_AAC or AK_RA_CODEC_KIND names the library's codec"
#endif
