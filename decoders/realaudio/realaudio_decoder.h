// The RealAudio decoder: a transform filter that hands RealAudio frames
// (and AAC access units from RealMedia files) to the RealAudio codec
// library of the stream's code, found through the registry and loaded at
// connection. It undoes RealMedia's interleaving of Cook and ATRAC3 blocks
// and its nibble reordering of Sipro blocks before decoding, and stamps the
// 16-bit PCM it gets back.
//
// Threads: CheckInputType, CheckTransform, GetMediaType and DecideBufferSize
// run on the connecting thread; Receive and EndOfStream on the upstream
// pin's delivery thread, NewSegment on the splitter's demuxing thread, all
// under the receive lock. The codec is opened and closed only while the
// input pin is unconnected and used only under the receive lock while
// streaming, so the two never overlap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/codecs/realaudio_header.h"
#include "platform/baseclasses/streams.h"
#include "platform/realaudio/ra_codec_api.h"

// The library files the decoder tries for a code, in order: code ".dll" in
// the Helix folder, in the RealNetworks folder and by the usual search, then
// code "3260.dll" the same three ways. An empty folder is not known and
// gives no candidate; a folder without a trailing separator gets '\'.
std::vector<std::wstring> realAudioLibraryCandidates(const std::wstring& code,
                                                     const std::wstring& helixFolder,
                                                     const std::wstring& realFolder);

class CRealAudioDecoder : public CTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CRealAudioDecoder(LPUNKNOWN outer);
  // Closes an open codec context, then lets the library go.
  ~CRealAudioDecoder() override;

  // Finds, loads and sets up the codec while the input pin is unconnected
  // (the last accepted type wins); once connected, any accepted subtype is
  // taken and the codec left as it is. VFW_E_TYPE_NOT_ACCEPTED for another
  // type, no usable library or a failed set-up.
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // 16-bit PCM at the input's rate and channels: for 3 to 6 channels the
  // extensible form first, then the plain one.
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  // Eight buffers of one second of the output format.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  // Collects a block of h x cfs bytes (one access unit for AAC), decodes
  // it a coded frame at a time and delivers each frame's PCM. A frame the
  // codec refuses is passed over.
  HRESULT Receive(IMediaSample* sample) override;
  // Forgets the bytes collected and the running time.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // The block arrangements the decoder undoes, by code.
  enum class Arrangement { kNone, kInterleaved, kSiproNibbles, kAccessUnit };

  // Rearranges one block of h x cfs bytes from `in` to `out` (which must
  // not overlap): sub-packets of sps bytes, read in order, go to their
  // slots. cfs / sps sub-packets per frame.
  static void deinterleave(const BYTE* in, BYTE* out, size_t h, size_t cfs, size_t sps);
  // Swaps the nibbles of a Sipro block of h x cfs bytes in place.
  static void swapSiproNibbles(BYTE* block, size_t h, size_t cfs);

 private:
  struct CodecLibrary;

  bool loadLibrary(const std::wstring& code);
  bool setUpCodec(const CMediaType& mediaType, bool rawAac);
  void closeCodec();
  // Decodes one frame and delivers its PCM.
  HRESULT decodeFrame(const BYTE* frame, ULONG length);
  size_t blockSize() const;

  std::shared_ptr<CodecLibrary> m_codecLibrary;
  std::string m_codecFolder;
  RACodecContext m_codecContext = nullptr;
  // The stream's RealAudio header; zero for raw AAC.
  RealAudioHeader m_header;
  Arrangement m_arrangement = Arrangement::kNone;
  // 2 x h x cfs bytes while streaming: the block is collected in the first
  // half; the second receives the de-interleaved block.
  std::vector<BYTE> m_interleaveBuffer;
  size_t m_bufferedBytes = 0;
  // The time of the next output sample; kNoTime when none.
  REFERENCE_TIME m_runningTime;
};
