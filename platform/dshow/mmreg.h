// Wave formats: WAVEFORMATEX (the packed 18-byte structure),
// WAVEFORMATEXTENSIBLE, MPEG1WAVEFORMAT, the format tags, speaker masks and
// the PCM sub-formats. A Windows build takes them from <mmreg.h> and
// <ksmedia.h>.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
// mingw's ksmedia.h defines what strmif.h defines again unless strmif.h
// comes first.
#include "platform/dshow/strmif.h"
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#else

#pragma pack(push, 1)
// The fields add up to 2+2+4+4+2+2+2 = 18 bytes. Without the packing the size would be rounded up
// to 20, and the fields after it in the two larger structures would move.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 48,000 * 4 = 192,000.
  DWORD nAvgBytesPerSec;
  // For PCM, the bytes of one sample across the channels: 2 channels * 16 bits / 8 = 4.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow this structure, not its own 18: for WAVEFORMATEXTENSIBLE at least
  // 40 - 18 = 22.
  WORD cbSize;
};

// Before casting a WAVEFORMATEX to this, check for tag WAVE_FORMAT_EXTENSIBLE and a cbSize of at
// least 22, or the read may run past the block.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    // The meaningful bits within a container of Format.wBitsPerSample bits, such as 24 in 32.
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  // Channels are interleaved in rising order of their bits; six channels with bits 0x1 to 0x20
  // give 0x3F.
  DWORD dwChannelMask;
  GUID SubFormat;
};

struct MPEG1WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};
#pragma pack(pop)

typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_DTS 0x0008
#define WAVE_FORMAT_WMAVOICE9 0x000A
#define WAVE_FORMAT_IMA_ADPCM 0x0011
// The same value as WAVE_FORMAT_IMA_ADPCM, so a switch can't have a case for both.
#define WAVE_FORMAT_DVI_ADPCM 0x0011
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_DOLBY_AC3_SPDIF 0x0092
#define WAVE_FORMAT_RAW_AAC1 0x00FF
#define WAVE_FORMAT_MSAUDIO1 0x0160
#define WAVE_FORMAT_WMAUDIO2 0x0161
#define WAVE_FORMAT_WMAUDIO3 0x0162
#define WAVE_FORMAT_WMAUDIO_LOSSLESS 0x0163
#define WAVE_FORMAT_WMASPDIF 0x0164
#define WAVE_FORMAT_MPEG_ADTS_AAC 0x1600
#define WAVE_FORMAT_DVM 0x2000
#define WAVE_FORMAT_FLAC 0xF1AC
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// MPEG1WAVEFORMAT fields.
#define ACM_MPEG_LAYER1 0x0001
// The layers are bits, not numbers: layer 3 is 4, and 3 would mean layers 1 and 2.
#define ACM_MPEG_LAYER2 0x0002
#define ACM_MPEG_LAYER3 0x0004
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008

#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400
#define SPEAKER_TOP_CENTER 0x800
#define SPEAKER_TOP_FRONT_LEFT 0x1000
#define SPEAKER_TOP_FRONT_CENTER 0x2000
#define SPEAKER_TOP_FRONT_RIGHT 0x4000
#define SPEAKER_TOP_BACK_LEFT 0x8000
#define SPEAKER_TOP_BACK_CENTER 0x10000
#define SPEAKER_TOP_BACK_RIGHT 0x20000
#define SPEAKER_RESERVED 0x7FFC0000
#define SPEAKER_ALL 0x80000000

// The first number is the plain format tag, here 1 for WAVE_FORMAT_PCM and 3 below for float; the
// rest is the same in both.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00,
            0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010,
            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

#endif  // _WIN32

// Tags that older system headers lack.
#ifndef WAVE_FORMAT_RAW_AAC1
#define WAVE_FORMAT_RAW_AAC1 0x00FF
#endif
#ifndef WAVE_FORMAT_FLAC
#define WAVE_FORMAT_FLAC 0xF1AC
#endif

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed, 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40,
              "WAVEFORMATEXTENSIBLE is 40 bytes");
// 18 bytes of WAVEFORMATEX and 22 of its own. These checks stand outside the #ifdef, so they hold
// the system's headers to the same sizes.
static_assert(sizeof(MPEG1WAVEFORMAT) == 40, "MPEG1WAVEFORMAT is 40 bytes");
