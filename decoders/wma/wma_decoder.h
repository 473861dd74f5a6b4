// The WMA decoder filter: a transform filter that hosts the system's WMA
// decoder object (loaded from "wmadmod.dll" and created through that
// library's DllGetClassObject) and turns WMA v1, v2, Pro and Lossless into
// 16-bit PCM. Its Receive stages the input bytes, offers all staged bytes to
// the object and pulls the object's output when the object refuses more
// input; end of stream first drains the object.
//
// Threading: Receive, EndOfStream and NewSegment run under the receive lock
// (the input pin takes it for Receive and EndOfStream, NewSegment takes it
// itself), so the object, the staging, the output buffer and the clock are
// used by one thread at a time. Connection calls (CheckInputType,
// GetMediaType, DecideBufferSize) run on the connecting thread while the
// graph is stopped.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/baseclasses/streams.h"
#include "platform/com_ptr.h"
#include "platform/dshow/mediaobj.h"

class CWmaDecoder : public CTransformFilter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CWmaDecoder(LPUNKNOWN outer, HRESULT* phr);
  ~CWmaDecoder() override;

  // VFW_E_TYPE_NOT_ACCEPTED for anything but an audio type of one of the
  // four WMA subtypes with a WAVEFORMATEX block of at least 18 bytes. Once
  // the input is connected, S_OK. Otherwise the decoder object is made
  // afresh for the type: E_FAIL when it cannot be made, else the result of
  // setting its types.
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // Eight buffers of one second of the output format each.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  // 16-bit PCM with the input's rate and channels: for 3 to 6 channels the
  // extensible form, then the plain one; else the plain one alone.
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  // Drains the decoder object (Discontinuity, then its output until it has
  // none) and delivers that PCM before the end of stream goes on, which it
  // does whatever the drain answered.
  HRESULT EndOfStream() override;
  // Empties the staging, unseeds the clock and flushes the decoder object.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT StartStreaming() override { return S_OK; }
  HRESULT StopStreaming() override { return S_OK; }
  HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) override { return S_OK; }
  HRESULT CheckConnect(PIN_DIRECTION, IPin*) override { return S_OK; }
  HRESULT BreakConnect(PIN_DIRECTION) override { return S_OK; }
  HRESULT CompleteConnect(PIN_DIRECTION, IPin*) override { return S_OK; }

 protected:
  // Loads the library and creates the decoder object unless one exists.
  virtual bool createMediaObject();
  // The library createMediaObject loads.
  virtual const WCHAR* mediaObjectLibrary() const;
  // Takes a decoder object made elsewhere (a reference is added).
  void adoptMediaObject(IMediaObject* object) { m_mediaObject = object; }
  IMediaObject* mediaObject() const { return m_mediaObject; }

  // Sets the object's input type from the input and its output type to
  // 16-bit PCM, and sizes the staging and the output buffer from it.
  HRESULT setMediaObjectTypes(const CMediaType* mtIn);
  // Delivers `count` bytes of PCM from `start` in as many output samples as
  // the delivery buffers need; the first is marked a discontinuity when
  // asked. S_OK, or the first result other than S_OK.
  HRESULT deliverPcm(const BYTE* bytes, size_t count, REFERENCE_TIME start, bool discontinuity);

 private:
  typedef std::shared_ptr<std::remove_pointer<HMODULE>::type> LibraryHandle;

  void releaseMediaObject();
  // Offers every staged byte to the object, pulling its output whenever it
  // refuses more input.
  HRESULT processStaged(DWORD flags, REFERENCE_TIME sampleStart, bool* discontinuity);
  // Pulls and delivers the object's output until it says it is complete;
  // *delivered tells whether any PCM came.
  HRESULT pullOutput(bool* discontinuity, bool* delivered);
  // The duration of `bytes` of the output connection's PCM; 0 when its
  // format has no byte rate.
  REFERENCE_TIME pcmDuration(uint64_t bytes) const;

  LibraryHandle m_dmoLibrary;
  CComPtr<IMediaObject> m_mediaObject;
  // Input bytes received and not yet taken by the object.
  std::vector<BYTE> m_staging;
  // Where the object writes its PCM.
  std::vector<BYTE> m_outputBuffer;
  // Start time of the next PCM to deliver; -1 until a sample seeds it.
  REFERENCE_TIME m_nextTime = -1;
};
