// DirectX Media Objects: IMediaBuffer, IMediaObject, the DMO media type and
// output buffer record, their flags and result codes, with the published
// IIDs and method order. A Windows build takes them from <mediaobj.h> and
// <mediaerr.h>.
#pragma once

#include "platform/com.h"
#include "platform/dshow/strmif.h"

#ifdef _WIN32
#include <mediaerr.h>
#include <mediaobj.h>
// mingw-w64 spells the result codes as unsigned numbers; as HRESULTs they
// compare with results without a sign change.
#undef DMO_E_INVALIDSTREAMINDEX
#undef DMO_E_INVALIDTYPE
#undef DMO_E_TYPE_NOT_SET
#undef DMO_E_NOTACCEPTING
#undef DMO_E_TYPE_NOT_ACCEPTED
#undef DMO_E_NO_MORE_ITEMS
#else

// The same layout as AM_MEDIA_TYPE.
struct DMO_MEDIA_TYPE {
  // Keep fields, order and types in step with AM_MEDIA_TYPE; otherwise a pointer cast from one to
  // the other would read the wrong members.
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has meaning only while bFixedSizeSamples is TRUE.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  // Points to cbFormat bytes of task memory whose structure formattype names. Plain assignment
  // copies the pointer and not the block, so two copies must not both free it.
  BYTE* pbFormat;
};

DEFINE_GUID(IID_IMediaBuffer, 0x59eff8b9, 0x938c, 0x4a26, 0x82, 0xf2, 0x95,
            0xcb, 0x84, 0xcd, 0xc8, 0x37);
DEFINE_GUID(IID_IMediaObject, 0xd8ad0f58, 0x5494, 0x4102, 0x97, 0xc5, 0xec,
            0x79, 0x8e, 0x59, 0xbc, 0xf4);

struct IMediaBuffer : public IUnknown {
  // Sets how many bytes are valid, not the capacity; it may not exceed what GetMaxLength reports.
  virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;
  // The pointer is lent, not copied: it is good while the caller keeps its reference to the
  // buffer.
  virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer,
                                                       DWORD* length) = 0;
};

// One record serves one output stream. The caller supplies pBuffer; ProcessOutput fills in the
// rest.
struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  // Tells which fields below count: the timestamp needs the TIME bit and the duration the
  // TIMELENGTH bit, so test them before reading either.
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};
typedef DMO_OUTPUT_DATA_BUFFER* PDMO_OUTPUT_DATA_BUFFER;

// Types are set on the streams first; then data goes in through ProcessInput and is drained
// through ProcessOutput, in turns. The order of the methods is the method table's and has to stay.
struct IMediaObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams,
                                                   DWORD* outputStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream,
                                                       DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                        DWORD* flags) = 0;
  // Counting typeIndex up from 0 lists the types until DMO_E_NO_MORE_ITEMS. The caller owns the
  // format block of each type it gets and frees it.
  virtual HRESULT STDMETHODCALLTYPE GetInputType(DWORD stream, DWORD typeIndex,
                                                 DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputType(DWORD stream, DWORD typeIndex,
                                                  DMO_MEDIA_TYPE* type) = 0;
  // With DMO_SET_TYPEF_TEST_ONLY the type is checked but the current one stays; with
  // DMO_SET_TYPEF_CLEAR the stream is left without a type.
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream,
                                                 const DMO_MEDIA_TYPE* type,
                                                 DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream,
                                                  const DMO_MEDIA_TYPE* type,
                                                  DWORD flags) = 0;
  // Fails with DMO_E_TYPE_NOT_SET until a type has been set on the stream.
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream,
                                                        DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream,
                                                         DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD stream, DWORD* size,
                                                     DWORD* maxLookahead,
                                                     DWORD* alignment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD stream, DWORD* size,
                                                      DWORD* alignment) = 0;
  // Latency is in REFERENCE_TIME units of 100 ns, so 50 ms is 500,000.
  virtual HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD stream,
                                                       REFERENCE_TIME* latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD stream,
                                                       REFERENCE_TIME latency) = 0;
  // Drops input and output still held inside, as before a seek; Discontinuity instead marks a
  // break after which the held data is still to be drained.
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Discontinuity(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE AllocateStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream,
                                                   DWORD* flags) = 0;
  // The object may keep a reference to the buffer after returning, so the caller must not refill
  // it until that reference is gone. DMO_E_NOTACCEPTING means output must be drained first; the
  // same input is then offered again.
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream,
                                                 IMediaBuffer* buffer,
                                                 DWORD flags,
                                                 REFERENCE_TIME timestamp,
                                                 REFERENCE_TIME timelength) = 0;
  // bufferCount is the number of output streams, one record each. S_FALSE is a success code that
  // means nothing was produced, so testing with SUCCEEDED alone misses it.
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags,
                                                  DWORD bufferCount,
                                                  DMO_OUTPUT_DATA_BUFFER* buffers,
                                                  DWORD* status) = 0;
  // Nonzero takes the object's lock and zero gives it back; each taking needs its release.
  virtual HRESULT STDMETHODCALLTYPE Lock(LONG lock) = 0;
};

// Input buffer flags of ProcessInput.
#define DMO_INPUT_DATA_BUFFERF_SYNCPOINT 0x00000001
#define DMO_INPUT_DATA_BUFFERF_TIME 0x00000002
// The bits combine: a key frame with both times valid is 1 | 2 | 4 = 7.
#define DMO_INPUT_DATA_BUFFERF_TIMELENGTH 0x00000004

// Output buffer status of ProcessOutput.
#define DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT 0x00000001
#define DMO_OUTPUT_DATA_BUFFERF_TIME 0x00000002
#define DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH 0x00000004
// More output is ready without new input, so call ProcessOutput again. Test it with &, since other
// bits may be set: with SYNCPOINT and TIME the status is 0x01000003.
#define DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE 0x01000000

#define DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER 0x00000001

#define DMO_INPUT_STATUSF_ACCEPT_DATA 0x00000001

#define DMO_SET_TYPEF_TEST_ONLY 0x00000001
#define DMO_SET_TYPEF_CLEAR 0x00000002

#endif  // _WIN32

// The result codes.
#define DMO_E_INVALIDSTREAMINDEX _HRESULT_TYPEDEF_(0x80040201L)
// As a signed 32-bit HRESULT the top bit makes the value negative, which is what FAILED tests.
#define DMO_E_INVALIDTYPE _HRESULT_TYPEDEF_(0x80040202L)
#define DMO_E_TYPE_NOT_SET _HRESULT_TYPEDEF_(0x80040203L)
#define DMO_E_NOTACCEPTING _HRESULT_TYPEDEF_(0x80040204L)
#define DMO_E_TYPE_NOT_ACCEPTED _HRESULT_TYPEDEF_(0x80040205L)
#define DMO_E_NO_MORE_ITEMS _HRESULT_TYPEDEF_(0x80040206L)

// The stream information flags, which mingw-w64's headers lack.
#ifndef DMO_INPUT_STREAMF_WHOLE_SAMPLES
#define DMO_INPUT_STREAMF_WHOLE_SAMPLES 0x00000001
// The guard above tests one name for the whole block, so these input flags and the output flags
// below are defined together or not at all.
#define DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER 0x00000002
#define DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE 0x00000004
#define DMO_INPUT_STREAMF_HOLDS_BUFFERS 0x00000008

#define DMO_OUTPUT_STREAMF_WHOLE_SAMPLES 0x00000001
#define DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER 0x00000002
#define DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE 0x00000004
#define DMO_OUTPUT_STREAMF_DISCARDABLE 0x00000008
#define DMO_OUTPUT_STREAMF_OPTIONAL 0x00000010
#endif
