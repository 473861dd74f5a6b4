// The MP3 stream encoder over the LAME library: an ID3v2 tag when tags were
// set, the MP3 frames, and at Finish the first frame rewritten with the
// library's info-tag frame. More than two channels are folded to stereo.
#pragma once

#include "encoders/encoder_interfaces.h"
#include "encoders/growing_buffer.h"
#include "encoders/mp3/ilame_stream_encoder.h"
#include "encoders/mp3/lame_compatible_buffer.h"
#include "encoders/partial_frame_buffer.h"
#include "encoders/tag_list.h"
#include "platform/baseclasses/combase.h"

struct lame_global_struct;

class LameStreamEncoder : public CUnknown, public IEncoder, public ILameStreamEncoder {
 public:
  // The class-table create function; the outer unknown is ignored.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  LameStreamEncoder();
  ~LameStreamEncoder() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IEncoder
  STDMETHODIMP_(int) Start(ISinkByteStream* sink, const WAVEFORMATEX* format) override;
  STDMETHODIMP_(int) Encode(BYTE* pcm, int bytes) override;
  STDMETHODIMP_(int) Finish() override;
  STDMETHODIMP_(int) SetTitle(const wchar_t* value) override;
  STDMETHODIMP_(int) SetArtist(const wchar_t* value) override;
  STDMETHODIMP_(int) SetAlbum(const wchar_t* value) override;
  STDMETHODIMP_(int) SetTag(const wchar_t* name, const wchar_t* value) override;

  // ILameStreamEncoder
  STDMETHODIMP_(int) SetBitrate(int kbps) override;
  STDMETHODIMP_(int) SetBitrateMode(int mode) override;
  STDMETHODIMP_(int) SetVbrQuality(int quality) override;
  STDMETHODIMP_(int) SetPreset(int preset) override;
  STDMETHODIMP_(int) SetVbrBitrateRange(int minKbps, int maxKbps) override;
  STDMETHODIMP_(int) SetChannelMode(int mode) override;
  STDMETHODIMP_(int) SetTotalSamples(int samples) override;
  STDMETHODIMP_(void) SetCopyright(BOOL copyright) override;
  STDMETHODIMP_(void) SetOriginal(BOOL original) override;
  STDMETHODIMP_(void) SetErrorProtection(BOOL protect) override;
  STDMETHODIMP_(void) GetVersion(int* major, int* minor) override;

  // Folding of one frame of `channels` interleaved samples to a stereo frame:
  // six channels keep channels 0 and 1; otherwise the even channels mix into
  // the left, the odd ones into the right.
  static void downmixToStereo8(const BYTE* src, int channels, int frames, BYTE* dst);
  static void downmixToStereo16(const BYTE* src, int channels, int frames, BYTE* dst);

 private:
  int startStream(ISinkByteStream* sink, const WAVEFORMATEX* format);
  int writeId3v2Tag();
  // Folds the input to stereo frames in m_folded; *out and *outBytes then
  // name the folded bytes.
  bool downmix(const BYTE* pcm, int bytes, const BYTE** out, int* outBytes);
  // Cuts the (folded) input into whole frames for the library, keeping a
  // partial frame for the next call.
  bool encodeBytes(const BYTE* pcm, int bytes);
  bool encodeFrames(const BYTE* pcm, int frames);
  bool finishStream();

  lame_global_struct* m_gfp;
  ISinkByteStream* m_sink;
  CGrowingBuffer<unsigned char> m_mp3Buffer;
  LameCompatibleBuffer m_pcm16;
  CTagList m_tags;
  CPartialFrameBuffer m_pendingFrame;
  int m_totalSamples;
  int m_sampleRate;
  int m_channels;
  int m_bitrate;
  int m_bitrateMode;
  int m_vbrQuality;
  int m_preset;
  int m_vbrMinKbps;
  int m_vbrMaxKbps;
  int m_channelMode;
  BYTE m_copyright;
  BYTE m_original;
  BYTE m_errorProtection;
  int m_id3v2Size;
  int m_sourceChannels;
  int m_bitsPerSample;
  CPartialFrameBuffer m_pendingSourceFrame;
  // The folded stereo frames of one call.
  CGrowingBuffer<BYTE> m_folded;
  // One object encodes one stream: a Start that got as far as the format
  // is the only one.
  bool m_started;
};
