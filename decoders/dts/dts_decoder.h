// The DTS/AC-3 decoder: a transform filter that pushes every input sample
// whole into the kit's decoding graph and delivers all the 16-bit PCM the
// graph has ready in as many output samples as it takes. Output times count
// the PCM bytes delivered since the last new segment.
//
// Locks: the filter lock, then the receive lock. Receive, end of stream and
// NewSegment hold the receive lock for their whole run, which guards the
// graph and the undelivered output.
#pragma once

#include <memory>

#include "platform/baseclasses/streams.h"
#include "platform/valib/chunk.h"
#include "platform/valib/dvd_graph.h"
#include "platform/valib/speakers.h"

class CDtsDecoder : public CTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CDtsDecoder(LPUNKNOWN outer);
  ~CDtsDecoder() override;

  // Audio with MEDIASUBTYPE_DTS or the AC-3 subtype, else
  // VFW_E_TYPE_NOT_ACCEPTED (also without an 18-byte format block); on an
  // unconnected input pin the type then sets the graph up.
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // 16-bit PCM of the input's channels and rate: for 3 to 6 channels the
  // extensible form first, then the plain one; the plain one alone else.
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  // Eight buffers of one second of PCM each.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* sample) override;
  // Delivers what the graph still holds, then passes end of stream on.
  HRESULT EndOfStream() override;
  // Resets the graph and the output clock, then passes the segment on.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // E_FAIL for a block align, channel count or rate of 0; else hands the
  // format to the graph and resets it.
  HRESULT setInputFormat(const CMediaType* mt);

 private:
  // Delivers the pending output; only the first sample carries
  // `discontinuity`. Output taken from the graph but not delivered stays
  // for the next call.
  HRESULT deliverOutput(bool discontinuity);

  std::unique_ptr<valib::DVDGraph> m_graph;
  std::unique_ptr<valib::Speakers> m_inputSpeakers;
  std::unique_ptr<valib::Chunk> m_outputChunk;
  int m_outputOffset = 0;
  REFERENCE_TIME m_outputTime = 0;
};
