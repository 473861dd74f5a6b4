// The player's own Vorbis decoder, outside the server and its class table:
// a transform filter over libvorbis that takes the Ogg splitter's types
// (the three headers in a VORBISFORMAT2 block and again as packets after
// each new segment, or a VORBISFORMAT block with the headers as the first
// packets) and turns each audio packet into 16-bit PCM in WAVE channel
// order, rounded and clipped as libvorbisfile's ov_read does. Output before
// the segment start and past a packet's stop time (the end of the stream's
// last packet) is cut off.
#pragma once

#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>

#include "platform/baseclasses/streams.h"

namespace host {

class CVorbisDecodeFilter : public CTransformFilter {
 public:
  // The most channels that are put in WAVE order; more keep Vorbis order.
  static constexpr int kMaxOrderedChannels = 8;

  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CVorbisDecodeFilter(LPUNKNOWN outer);
  ~CVorbisDecodeFilter() override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  // Header packets complete the setup (or are passed over once it is
  // done); an audio packet is decoded and its PCM delivered, in as many
  // buffers as it takes.
  HRESULT Receive(IMediaSample* sample) override;
  // Both start the decoding afresh at the next packet.
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // ov_read's conversion: the sample times 32,768 rounded to nearest (ties
  // to even), clipped to 16 bits.
  static int16_t toPcm16(float sample);
  // Interleaves `count` samples of each of `channels` sources into `out`
  // (count * channels values), each one as toPcm16 gives it.
  static void interleavePcm16(const float* const* sources, int channels, int64_t count,
                              int16_t* out);
  // map[i]: the Vorbis channel that goes to output channel i, and the
  // speaker mask of that order; false (identity, mask 0) past 8 channels.
  static bool waveOrder(int channels, int* map, DWORD* mask);

 private:
  void clearDecoder();
  // Feeds one header packet; true when it was taken.
  bool takeHeader(const BYTE* data, long length);
  bool startSynthesis();
  HRESULT deliverPcm(float** pcm, int frames, IMediaSample* input);

  vorbis_info m_info;
  vorbis_comment m_comment;
  vorbis_dsp_state m_dsp;
  vorbis_block m_block;
  int m_headers = 0;
  bool m_synthesis = false;
  int64_t m_packetNumber = 0;
  // The input type's layout, before the identification header is in.
  int m_channels = 0;
  long m_sampleRate = 0;
  int m_map[kMaxOrderedChannels] = {};
  DWORD m_mask = 0;
  // Set by a flush or new segment, taken by the next Receive.
  std::atomic<bool> m_restart{false};
};

}  // namespace host
