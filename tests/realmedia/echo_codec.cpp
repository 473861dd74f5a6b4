// A RealAudio codec library for tests: its "PCM" is the frame it was
// handed, so what a decoder passes the codec shows in the output. A frame
// that starts with 0xEE is refused.
#include <cstring>

#include "platform/realaudio/ra_codec_api.h"

#ifdef _WIN32
#define ECHO_EXPORT extern "C" __declspec(dllexport)
#else
#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
struct Context {
  bool initialised = false;
};
const BYTE kRefused = 0xEE;
}  // namespace

ECHO_EXPORT LONG RACALL RASetDLLAccessPath(const char*) { return 0; }
ECHO_EXPORT LONG RACALL RAOpenCodec2(RACodecContext* context, const char*) {
  *context = new Context;
  return 0;
}
ECHO_EXPORT LONG RACALL RAInitDecoder(RACodecContext context, const RAInitParams* params) {
  static_cast<Context*>(context)->initialised = params->channels > 0;
  return params->channels > 0 ? 0 : -1;
}
ECHO_EXPORT LONG RACALL RASetFlavor(RACodecContext, WORD) { return 0; }
ECHO_EXPORT LONG RACALL RADecode(RACodecContext context, const BYTE* frame, ULONG length, BYTE* out,
                                 ULONG* outLength, LONG) {
  if (!static_cast<Context*>(context)->initialised || length == 0 || frame[0] == kRefused ||
      length > *outLength)
    return -1;
  std::memcpy(out, frame, length);
  *outLength = length;
  return 0;
}
ECHO_EXPORT LONG RACALL RAFreeDecoder(RACodecContext) { return 0; }
ECHO_EXPORT LONG RACALL RACloseCodec(RACodecContext context) {
  delete static_cast<Context*>(context);
  return 0;
}
ECHO_EXPORT void* RACALL RAGetFlavorProperty(RACodecContext, WORD, WORD, WORD* size) {
  if (size) *size = 0;
  return nullptr;
}
