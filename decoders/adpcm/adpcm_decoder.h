// The ADPCM decoder: a transform filter that turns Microsoft ADPCM (tag
// 0x0002) and IMA ADPCM (tag 0x0011) blocks of one or two channels, from
// any upstream pin that announces them, into interleaved 16-bit PCM. A
// block split across two input samples is collected and decoded with the
// second.
//
// Threads: the type checks, GetMediaType and DecideBufferSize run on the
// connecting thread; Receive and NewSegment on the upstream's streaming
// threads under the receive lock, which guards the collected block.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/baseclasses/streams.h"

class CAdpcmDecoder : public CTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CAdpcmDecoder(LPUNKNOWN outer);
  ~CAdpcmDecoder() override;

  // Audio with an ADPCM subtype, else VFW_E_TYPE_NOT_ACCEPTED; once the
  // input pin is connected S_OK, else setInputFormat's answer.
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // 16-bit PCM at the input's rate and channels, the 18-byte WAVEFORMATEX.
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  // Eight buffers, each of one second of the output or of four input blocks,
  // whichever is larger.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  // Decodes the sample's whole blocks (and a block it completes) into output
  // buffers of at most a quarter of their size in input, each timed on from
  // the sample's start; the bytes of a last, partial block wait for the next
  // sample. Buffers that start before 0 are not delivered.
  HRESULT Receive(IMediaSample* sample) override;
  // Drops a partial block, then passes the segment on.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // The block geometry taken at connection.
  int blockSize() const { return m_blockSize; }
  uint16_t formatTag() const { return m_formatTag; }

 private:
  // Reads the WAVEFORMATEX: E_FAIL for a tag other than the two, a channel
  // count other than 1 and 2, a rate of 0, a format block shorter than a
  // WAVEFORMATEX or a block smaller than its header.
  HRESULT setInputFormat(const CMediaType* mtIn);
  // `bytes` is a whole number of blocks; the output bytes written.
  size_t decodeBlocks(const uint8_t* data, size_t bytes, uint8_t* output) const;
  size_t outputBytesPerBlock() const;
  // Decodes whole blocks into the output buffer and delivers it timed from
  // `start` (not when it starts before 0); *stop the time it ends at.
  HRESULT decodeInto(IMediaSample* out, const uint8_t* data, size_t bytes, REFERENCE_TIME start,
                     bool discontinuity, REFERENCE_TIME* stop);

  std::vector<uint8_t> m_blockBuffer;
  int32_t m_pendingBytes = 0;
  // Where the collected block starts in time.
  REFERENCE_TIME m_pendingStart = 0;
  int32_t m_blockSize = 0;
  uint16_t m_formatTag = 0;
  uint16_t m_channels = 0;
};
