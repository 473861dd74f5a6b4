// The AAC decoder: a transform filter that decodes raw AAC access units with
// FAAD2 into interleaved 16-bit PCM, one output sample per frame.
#pragma once

#include <neaacdec.h>

#include "platform/baseclasses/streams.h"

class CAacDecodeFilter : public CTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CAacDecodeFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CAacDecodeFilter() override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  // S_OK: the buffer to deliver holds the decoded frame, or nothing was
  // decoded (a sample before the segment start, or an empty one) and
  // nothing is delivered; S_FALSE: the frame could not be decoded.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

  // The output type for a channel count at the decoder's sample rate.
  void buildOutputType(CMediaType* mediaType, int channels) const;

 private:
  // Opens the FAAD2 handle (closing an earlier one) with 16-bit output.
  HRESULT openDecoder();
  HRESULT resizeAllocator(LONG bytes);
  HRESULT deliverDownstream(IMediaSample* sample);

  NeAACDecHandle m_decoder = nullptr;
  ULONG m_sampleRate = 0;
  // The channels and speaker mask of the output type, fixed at connection.
  BYTE m_channels = 0;
  DWORD m_channelMask = 0;
  // For a program config element: FAAD2's speaker code of each channel it
  // delivers, in its order (the element's), which its own frame report
  // does not follow; without them the channels keep FAAD2's order.
  bool m_programConfig = false;
  bool m_pcePositions = false;
  unsigned char m_positions[64] = {};
  // Whether the handle has been initialised from a config.
  bool m_initialised = false;

  // The buffer Receive delivers: Transform replaces it when it has to
  // enlarge the allocator, and marks it filled when it holds a frame. Both
  // are touched only under the receive lock.
  IMediaSample* m_outputSample = nullptr;
  bool m_outputFilled = false;
};
