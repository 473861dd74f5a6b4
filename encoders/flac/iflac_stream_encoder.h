// The settings interface of the FLAC encoder. Each value goes to the
// library at once, which takes settings only while no stream is open
// (before Start, after Finish). 0 when taken, -1 when refused.
#pragma once

#include "platform/com.h"

AK_DEFINE_GUID(IID_IFlacStreamEncoder, 0x77C39FAE, 0x9EED, 0x4030, 0x8E, 0xFB, 0xAC, 0xF2, 0x91,
               0x53, 0xA3, 0x88);

struct IFlacStreamEncoder : public IUnknown {
  // The total of sample frames STREAMINFO declares; Encode then refuses
  // frames beyond it. Refused once a non-zero total is stored, or for a
  // negative one; 0 declares nothing.
  STDMETHOD_(int, SetTotalSamplesEstimate)(int samples) = 0;
  // The library's levels 0 to 8.
  STDMETHOD_(int, SetCompressionLevel)(int level) = 0;
  // The low byte decides: 0 off, else on.
  STDMETHOD_(int, SetVerify)(BOOL verify) = 0;
};
