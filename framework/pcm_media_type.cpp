// PCM media types of the decoders.
#include "framework/pcm_media_type.h"

#include <cstdint>

#include "framework/media_types.h"
#include "framework/wave_format.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/vfwmsgs.h"

// Describes decoded PCM as media types that a decoder can offer. For 16-bit output, the rate and
// channel count come from the connected input type; the requested position then picks the
// extensible or the plain layout, and the builder fills the type. The speaker mask has one bit per
// channel, and is 0 for counts without an entry, such as 7.
DWORD channelMaskForCount(int channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

void buildPcmMediaType(const PcmFormat& format, bool extensible, CMediaType* type) {
  // A type asked for again (GetMediaType at the next position) lets go of
  // the block it held first.
  FreeMediaType(*type);
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_PCM);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE wave = {};
  const int64_t blockAlign = static_cast<int64_t>(format.channels) * (format.bitsPerSample / 8);
  // Uses the block size as truncated to a WORD, so the byte rate agrees with the stored
  // nBlockAlign. Six channels of 24 bits give 18 bytes, or 864000 bytes a second at 48000 Hz.
  const int64_t byteRate = static_cast<int64_t>(static_cast<WORD>(blockAlign)) * format.sampleRate;
  wave.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  wave.Format.nChannels = static_cast<WORD>(format.channels);
  wave.Format.nSamplesPerSec = format.sampleRate;
  wave.Format.nBlockAlign = static_cast<WORD>(blockAlign);
  wave.Format.nAvgBytesPerSec = static_cast<DWORD>(byteRate > 0xFFFFFFFF ? 0xFFFFFFFF : byteRate);
  wave.Format.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
  if (extensible) {
    // cbSize counts only the bytes that follow the WAVEFORMATEX part.
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    // A validBitsPerSample of 0 means every stored bit is valid.
    wave.Samples.wValidBitsPerSample = static_cast<WORD>(
        format.validBitsPerSample ? format.validBitsPerSample : format.bitsPerSample);
    wave.dwChannelMask = format.channelMask;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // SetFormat copies the block, so the local structure may go out of scope.
    type->SetFormat(reinterpret_cast<BYTE*>(&wave), sizeof(wave));
  } else {
    type->SetFormat(reinterpret_cast<BYTE*>(&wave.Format), sizeof(WAVEFORMATEX));
  }
  // A sample size of 0 would mean variable size, so a zero block align is declared that way
  // explicitly.
  if (wave.Format.nBlockAlign > 0)
    type->SetSampleSize(wave.Format.nBlockAlign);
  else
    type->SetVariableSize();
}

HRESULT getPcmMediaType(int position, const PcmFormat& format, PcmTypeOffer offer,
                        CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // Outside 3 to 6 channels this offer shrinks to the plain type alone, for stereo and eight
  // channels alike.
  const bool both =
      offer == PcmTypeOffer::kExtensibleThenPlain && format.channels >= 3 && format.channels <= 6;
  const int count = both ? 2 : 1;
  // Checked before the pointer, so a position past the end reports no more items even with a null
  // type.
  if (position >= count) return VFW_S_NO_MORE_ITEMS;
  if (!type) return E_POINTER;
  const bool extensible = offer == PcmTypeOffer::kExtensibleOnly || (both && position == 0);
  buildPcmMediaType(format, extensible, type);
  return S_OK;
}

HRESULT getPcm16MediaTypeForInput(int position, CBasePin* input, PcmTypeOffer offer,
                                  CMediaType* type) {
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  WAVEFORMATEX wave;
  if (!readWaveFormat(input->CurrentMediaType(), &wave)) return E_UNEXPECTED;
  PcmFormat format;
  format.sampleRate = wave.nSamplesPerSec;
  format.channels = wave.nChannels;
  format.bitsPerSample = 16;
  format.channelMask = channelMaskForCount(wave.nChannels);
  return getPcmMediaType(position, format, offer, type);
}
