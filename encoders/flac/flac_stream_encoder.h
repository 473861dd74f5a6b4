// The FLAC stream encoder over libFLAC: "fLaC", STREAMINFO, one
// VORBIS_COMMENT block of the tags in UTF-8, then the frames, written
// strictly in sequence through the host's sink. STREAMINFO is never
// rewritten: its total is the declared one (or 0), and Encode refuses
// frames beyond a declared total.
#pragma once

#include <FLAC++/encoder.h>
#include <FLAC++/metadata.h>

#include "encoders/encoder_interfaces.h"
#include "encoders/flac/flac_compatible_buffer.h"
#include "encoders/flac/iflac_stream_encoder.h"
#include "encoders/partial_frame_buffer.h"
#include "encoders/tag_list.h"
#include "platform/baseclasses/combase.h"

// The library's stream encoder writing through the sink; it cannot seek
// or tell, so the library writes everything once, in order.
class CFlacStreamEncoderHelper : public FLAC::Encoder::Stream {
 public:
  ~CFlacStreamEncoderHelper() override;

  // Not reference counted.
  ISinkByteStream* m_sink = nullptr;

 protected:
  // OK when the sink takes the bytes; a fatal error otherwise.
  ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t samples,
                                                  uint32_t current_frame) override;
};

// Every method runs on the caller's thread; no lock is taken.
class CFlacStreamEncoder : public CUnknown, public IEncoder, public IFlacStreamEncoder {
 public:
  // The class-table create function; the outer unknown is ignored.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CFlacStreamEncoder();
  // Completes a stream that was started and not finished, through the
  // sink, which must still be valid.
  ~CFlacStreamEncoder() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IEncoder. Start takes 8-, 16- and 24-bit PCM of 1 to 8 channels, once
  // per object. Encode returns -2 when the call's frames would pass a
  // declared total, and keeps none of them.
  STDMETHODIMP_(int) Start(ISinkByteStream* sink, const WAVEFORMATEX* format) override;
  STDMETHODIMP_(int) Encode(BYTE* pcm, int bytes) override;
  STDMETHODIMP_(int) Finish() override;
  STDMETHODIMP_(int) SetTitle(const wchar_t* value) override;
  STDMETHODIMP_(int) SetArtist(const wchar_t* value) override;
  STDMETHODIMP_(int) SetAlbum(const wchar_t* value) override;
  STDMETHODIMP_(int) SetTag(const wchar_t* name, const wchar_t* value) override;

  // IFlacStreamEncoder
  STDMETHODIMP_(int) SetTotalSamplesEstimate(int samples) override;
  STDMETHODIMP_(int) SetCompressionLevel(int level) override;
  STDMETHODIMP_(int) SetVerify(BOOL verify) override;

 private:
  // The library's settings as its 1.2.1 release had them by default:
  // fixed predictors only, blocks of 1152 samples, no mid-side stereo.
  void setClassicDefaults();
  int buildVorbisComment();
  bool checkTotalSamples(int frames);
  bool encodeFrames(const BYTE* pcm, int frames);

  CFlacStreamEncoderHelper m_helper;
  CPartialFrameBuffer m_pendingFrame;
  CFlacCompatibleBuffer m_samples;
  CTagList m_tags;
  FLAC::Metadata::VorbisComment m_vorbisComment;
  int m_totalSamplesEstimate;
  int m_samplesAccepted;
  // Between a successful Start and Finish.
  bool m_open;
  // One object encodes one stream.
  bool m_started;
};
