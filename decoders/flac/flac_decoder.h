// The FLAC decoder filter: one FLAC frame per input sample becomes one
// sample of interleaved PCM through libFLAC in push mode.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "decoders/flac/flac_push_mode_decoder.h"
#include "framework/base_transform_filter.h"

// Input: audio, the FLAC wave-format subtype (0xF1AC), FORMAT_WaveFormatEx
// with "fLaC" and STREAMINFO behind the WAVEFORMATEX. Output: one
// WAVEFORMATEXTENSIBLE PCM type; 8-bit streams give unsigned 8-bit
// samples, 9- to 16-bit streams 16-bit samples (the stream's bits valid at
// the top), wider streams connect but give no audio. Transform runs under
// the receive lock; connection under the filter lock.
class CFlacDecoder : public CBaseTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CFlacDecoder(LPUNKNOWN outer);
  ~CFlacDecoder() override;

  // S_OK for the accepted input type, S_FALSE otherwise (E_POINTER for NULL).
  static HRESULT checkInputFormat(const CMediaType* type);
  static HRESULT checkOutputFormat(const CMediaType* type);
  // The output type for an input type.
  static void buildOutputType(CMediaType* output, const CMediaType& input);

  HRESULT Transform(IMediaSample* pIn) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // At least 4 buffers, each of at least 80,000 bytes and of a frame of
  // STREAMINFO's largest block size.
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;

 private:
  std::vector<boost::shared_ptr<CMediaType>> m_outputTypes;
  CFlacPushModeDecoder* m_decoder;
  // The PCM bytes of the largest frame STREAMINFO announces.
  LONG m_largestFrameBytes = 0;
  // The stop time of the last input sample, so that a gap (a seek, a
  // dropped frame) restarts the library: it would fill the gap with
  // silence, and lose the frame behind it.
  REFERENCE_TIME m_lastStop = 0;
  bool m_haveLastStop = false;
};
