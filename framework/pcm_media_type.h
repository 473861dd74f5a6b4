// The PCM media types the decoders offer: channel masks by channel count,
// and the extensible and plain wave formats in the order each decoder lists
// them.
#pragma once

#include "platform/baseclasses/amfilter.h"
#include "platform/baseclasses/mtype.h"
#include "platform/win32.h"

// The WAVEFORMATEXTENSIBLE channel mask for a channel count: 1 0x4, 2 0x3,
// 3 0x7, 4 0x33, 5 0x37, 6 0x3F, 8 0x63F, any other count 0.
DWORD channelMaskForCount(int channels);

struct PcmFormat {
  DWORD sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 16;
  // Of the extensible form: the valid bits (0: all of bitsPerSample) and
  // the speaker mask.
  int validBitsPerSample = 0;
  DWORD channelMask = 0;
};

// Which forms a decoder lists, first to last.
enum class PcmTypeOffer {
  // The 40-byte WAVEFORMATEXTENSIBLE alone.
  kExtensibleOnly,
  // For 3 to 6 channels the extensible form, then the 18-byte WAVEFORMATEX;
  // for other counts the WAVEFORMATEX alone.
  kExtensibleThenPlain,
};

// Audio/PCM with FORMAT_WaveFormatEx: the extensible form (tag 0xFFFE,
// cbSize 22, KSDATAFORMAT_SUBTYPE_PCM) or the plain one (tag 1, cbSize 0).
// Block align and byte rate follow the channels and width (the byte rate
// held to 32 bits); a block align of 0 makes the samples variable in size.
void buildPcmMediaType(const PcmFormat& format, bool extensible, CMediaType* type);

// GetMediaType's answer for `position` under `offer`: S_OK with the type,
// E_INVALIDARG for a negative position, VFW_S_NO_MORE_ITEMS past the last,
// E_POINTER without a type.
HRESULT getPcmMediaType(int position, const PcmFormat& format, PcmTypeOffer offer,
                        CMediaType* type);

// GetMediaType of a decoder that keeps its input's rate and channel count
// and puts out 16-bit samples with the mask for the count, the forms listed
// as `offer` says. E_UNEXPECTED while `input` is unconnected or its type has
// no WAVEFORMATEX; else as getPcmMediaType.
HRESULT getPcm16MediaTypeForInput(int position, CBasePin* input, PcmTypeOffer offer,
                                  CMediaType* type);
