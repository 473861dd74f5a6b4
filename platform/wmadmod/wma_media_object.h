// The stand-in for the system's WMA decoder object: an IMediaObject with one
// input stream (WMA v1, v2, Pro and Lossless, tags 0x0160 to 0x0163, as a
// WAVEFORMATEX with the codec's setup bytes behind it) and one output stream
// (PCM of 8 or 16 bits with the input's rate and channels), decoded by
// libavcodec.
//
// Input is taken in blocks of the format's nBlockAlign bytes, as the
// container's payloads carry them: ProcessInput holds the caller's buffer
// (with a reference) until ProcessOutput has decoded every whole block in it;
// a partial block is copied and joined with the next input. The object
// refuses input (DMO_E_NOTACCEPTING) while it holds a buffer or output not
// yet pulled, or while it drains after Discontinuity. ProcessOutput writes
// behind the output buffer's current length and marks the buffer
// DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE while output or whole blocks remain.
// Discontinuity ends the stream: the next ProcessOutput calls give the
// codec's delayed output, then the object takes input again; a partial block
// left at that point is dropped. Flush drops everything held.
//
// Threading: the reference count is atomic; every other call comes from one
// thread at a time (the caller serialises them).
#pragma once

#include <atomic>
#include <vector>

#include "platform/avcodec/av_audio_decoder.h"
#include "platform/dshow/mediaobj.h"

namespace wmadmod {

class CWmaMediaObject : public IMediaObject {
 public:
  CWmaMediaObject();
  virtual ~CWmaMediaObject();
  CWmaMediaObject(const CWmaMediaObject&) = delete;
  CWmaMediaObject& operator=(const CWmaMediaObject&) = delete;

  // IUnknown: IID_IUnknown and IID_IMediaObject. The count starts at 0.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
  STDMETHODIMP GetInputStreamInfo(DWORD stream, DWORD* flags) override;
  STDMETHODIMP GetOutputStreamInfo(DWORD stream, DWORD* flags) override;
  // Input types: the four WMA subtypes without a format block. Output types
  // (once the input type is set): 16-bit PCM, then 8-bit PCM. A non-NULL
  // type receives a format block from CoTaskMemAlloc, the caller's to free.
  STDMETHODIMP GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  // Refuses (DMO_E_TYPE_NOT_ACCEPTED) anything but an audio type of one of
  // the four subtypes with a WAVEFORMATEX block of at least 18 bytes whose
  // tag matches the subtype and whose setup bytes fit in the block, and any
  // stream libavcodec cannot open. Setting a type drops what the object
  // holds and clears the output type.
  STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
  // Accepts PCM (tag 1, a block of at least 16 bytes) of 8 or 16 bits with
  // the input's rate and channels and consistent block and byte rate.
  STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
  STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
  // Input: one block (nBlockAlign), no lookahead, alignment 1. Output: room
  // for 8192 frames of PCM, alignment 1.
  STDMETHODIMP GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* maxLookahead,
                                DWORD* alignment) override;
  STDMETHODIMP GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  STDMETHODIMP GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) override;
  STDMETHODIMP SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP Discontinuity(DWORD stream) override;
  STDMETHODIMP AllocateStreamingResources() override;
  STDMETHODIMP FreeStreamingResources() override;
  STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) override;
  // S_OK when the buffer will yield output, S_FALSE when it was taken but
  // cannot yet (empty, or less than a block so far).
  STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags,
                            REFERENCE_TIME timestamp, REFERENCE_TIME timelength) override;
  // One output buffer record. S_OK when bytes were written, S_FALSE when
  // there was nothing to give. With DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER
  // a record without a buffer discards the output.
  STDMETHODIMP ProcessOutput(DWORD flags, DWORD bufferCount, DMO_OUTPUT_DATA_BUFFER* buffers,
                             DWORD* status) override;
  STDMETHODIMP Lock(LONG lock) override;

 private:
  bool acceptsInput() const;
  bool hasPendingOutput() const { return m_pcmOffset < m_pcm.size(); }
  // Decodes the next whole block into m_pcm; false when none is left.
  bool decodeNextBlock();
  // Ends the stream once every block is decoded: the codec's delayed output.
  void finishDrain();
  void releaseInput();
  void dropStreamingState();

  std::atomic<ULONG> m_references{0};

  bool m_inputSet = false;
  bool m_outputSet = false;
  std::vector<BYTE> m_inputFormat;  // the WAVEFORMATEX with its setup bytes
  DMO_MEDIA_TYPE m_inputType{};     // pbFormat points into m_inputFormat
  WORD m_blockAlign = 0;
  int m_outputBits = 16;
  platform::AvAudioDecoder m_decoder;

  // The caller's buffer held since ProcessInput, and how far it is read.
  IMediaBuffer* m_input = nullptr;
  DWORD m_inputOffset = 0;
  // A partial block, completed by the next input.
  std::vector<BYTE> m_carry;
  // Decoded PCM not yet written out.
  std::vector<uint8_t> m_pcm;
  size_t m_pcmOffset = 0;
  bool m_draining = false;
};

}  // namespace wmadmod
