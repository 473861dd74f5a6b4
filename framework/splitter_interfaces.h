// The system's own interfaces that every splitter answers: audio
// properties of an output pin, buffering control with the host's
// notification sink, and media-type detection.
#pragma once

#include "platform/com.h"
#include "platform/dshow/strmif.h"

AK_DEFINE_GUID(IID_IGetAudioInfo, 0xcc9db70e, 0xd824, 0x4bb1, 0x89, 0x14, 0x2e,
               0x21, 0xee, 0xe3, 0xac, 0x90);
AK_DEFINE_GUID(IID_IBufferingControl, 0x590aecd3, 0x7be4, 0x4408, 0xac, 0x73,
               0x32, 0x98, 0xee, 0x1f, 0x33, 0xa2);
AK_DEFINE_GUID(IID_IMediaTypeDetecting, 0x93f59c44, 0xaffc, 0x430d, 0x94, 0x4d,
               0x3c, 0x90, 0x0c, 0xee, 0x3f, 0x02);

// Answered by every splitter output pin; E_FAIL until the pin is connected
// with a WAVEFORMATEX type.
struct IGetAudioInfo : public IUnknown {
  STDMETHOD(GetBitrate)(LONG* bitrate) PURE;
  STDMETHOD(GetChannels)(WORD* channels) PURE;
  STDMETHOD(GetFormatTag)(WORD* tag) PURE;
  STDMETHOD(GetSampleRate)(DWORD* rate) PURE;
  STDMETHOD(GetBitsPerSample)(WORD* bits) PURE;
};

// The host's sink; held without a reference, results ignored.
struct IBufferingNotify : public IUnknown {
  STDMETHOD(OnBufferingStarted)() PURE;
  STDMETHOD(OnBufferingFinished)() PURE;
};

// Buffering while the source is still downloading. Durations are stream
// times (100 ns units).
struct IBufferingControl : public IUnknown {
  STDMETHOD_(LONGLONG, GetBufferDuration)() PURE;
  STDMETHOD_(int, GetBufferingProgress)() PURE;
  STDMETHOD_(LONGLONG, GetPrereadDuration)() PURE;
  STDMETHOD(SetBufferDuration)(LONGLONG duration) PURE;
  STDMETHOD_(void, SetBufferingNotify)(IBufferingNotify* sink) PURE;
  STDMETHOD(SetPrereadDuration)(LONGLONG duration) PURE;
};

struct IMediaTypeDetecting : public IUnknown {
  STDMETHOD(DetectMediaType)(void* argument) PURE;
  STDMETHOD_(bool, IsDetecting)() PURE;
};
