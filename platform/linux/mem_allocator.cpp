// The system memory allocator (CLSID_MemoryAllocator) and its media
// samples with IMediaSample2.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/baseclasses/combase.h"
#include "platform/baseclasses/mtype.h"
#include "platform/dshow.h"
#include "platform/linux/dshow_runtime.h"

namespace {

// Media time validity is kept beside the published sample flags.
const DWORD kMediaTimeValid = 0x20;
// The flags a caller may set through SetProperties. kMediaTimeValid is left out, so it is refused
// there, and GetProperties masks it from what it reports.
const DWORD kPublishedFlags =
    AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
    AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID | AM_SAMPLE_TIMEDISCONTINUITY |
    AM_SAMPLE_FLUSH_ON_PAUSE | AM_SAMPLE_STOPVALID | AM_SAMPLE_ENDOFSTREAM;

class MemAllocator;

// A sample describes one slice of the allocator's memory block. The allocator creates and deletes
// it; in between it moves back and forth between the free list and a caller. Its fields have no
// lock of their own.
class MediaSample : public IMediaSample2 {
 public:
  MediaSample(MemAllocator* allocator, BYTE* buffer, LONG size)
      : m_allocator(allocator), m_buffer(buffer), m_size(size) {}
  virtual ~MediaSample() { DeleteMediaType(m_type); }

  // Clears what one use of the sample set, before it is handed out again.
  void reset() {
    // Clearing the flags is enough to retire the old times: GetTime and GetMediaTime refuse to
    // answer without their valid bits, so the stale values may stay.
    m_flags = 0;
    m_typeSpecificFlags = 0;
    m_streamId = AM_STREAM_MEDIA;
    m_actual = 0;
    DeleteMediaType(m_type);
    m_type = nullptr;
  }
  void setBuffer(BYTE* buffer, LONG size) {
    m_buffer = buffer;
    m_size = size;
  }
  // A free sample has a count of 0. The allocator sets it to 1 before anyone else has the pointer,
  // so no interlocked operation is needed.
  void addFirstReference() { m_cRef = 1; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample ||
        riid == IID_IMediaSample2) {
      *ppv = static_cast<IMediaSample2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
  }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_buffer;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return m_size; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!(m_flags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    *start = m_start;
    // With only a start time set, the end is reported as start + 1 and the success code says that
    // it is not a real stop time.
    if (m_flags & AM_SAMPLE_STOPVALID) {
      *end = m_end;
      return S_OK;
    }
    *end = m_start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!start) {
      // A null start clears both times, whatever end is; a start alone also drops an earlier stop
      // time.
      m_flags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    } else if (!end) {
      m_start = *start;
      m_flags = (m_flags | AM_SAMPLE_TIMEVALID) & ~AM_SAMPLE_STOPVALID;
    } else {
      m_start = *start;
      m_end = *end;
      m_flags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    }
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return flag(AM_SAMPLE_SPLICEPOINT); }
  STDMETHODIMP SetSyncPoint(BOOL on) override {
    return setFlag(AM_SAMPLE_SPLICEPOINT, on);
  }
  STDMETHODIMP IsPreroll() override { return flag(AM_SAMPLE_PREROLL); }
  STDMETHODIMP SetPreroll(BOOL on) override {
    return setFlag(AM_SAMPLE_PREROLL, on);
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_actual; }
  STDMETHODIMP SetActualDataLength(LONG length) override {
    // The length can never exceed the slice, so readers may rely on it to stay inside the buffer.
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    // The type is reported only while the changed flag is set, and as a copy which the caller must
    // free.
    if (!(m_flags & AM_SAMPLE_TYPECHANGED) || !m_type) return S_FALSE;
    *ppMediaType = CreateMediaType(m_type);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    DeleteMediaType(m_type);
    m_type = nullptr;
    m_flags &= ~AM_SAMPLE_TYPECHANGED;
    if (!type) return S_OK;
    m_type = CreateMediaType(type);
    if (!m_type) return E_OUTOFMEMORY;
    m_flags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override {
    return flag(AM_SAMPLE_DATADISCONTINUITY);
  }
  STDMETHODIMP SetDiscontinuity(BOOL on) override {
    return setFlag(AM_SAMPLE_DATADISCONTINUITY, on);
  }
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override {
    if (!(m_flags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
  }
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override {
    // Either pointer being null clears the media time; it is an error only when the other one was
    // given.
    if (!start || !end) {
      m_flags &= ~kMediaTimeValid;
      return start || end ? E_POINTER : S_OK;
    }
    m_mediaStart = *start;
    m_mediaEnd = *end;
    m_flags |= kMediaTimeValid;
    return S_OK;
  }

  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override {
    if (cbProperties == 0) return S_OK;
    if (!pbProperties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    // A caller with a shorter structure gets just its leading part, and cbData tells how much was
    // filled in.
    props.cbData = std::min<DWORD>(cbProperties, sizeof(props));
    props.dwTypeSpecificFlags = m_typeSpecificFlags;
    props.dwSampleFlags = m_flags & ~kMediaTimeValid;
    props.lActual = m_actual;
    props.tStart = m_start;
    props.tStop = m_end;
    props.dwStreamId = m_streamId;
    // This is the sample's own type, not a copy, so the caller must not free it, and the pointer
    // is good only until the type is replaced or the sample is reset.
    props.pMediaType = (m_flags & AM_SAMPLE_TYPECHANGED) ? m_type : nullptr;
    props.pbBuffer = m_buffer;
    props.cbBuffer = m_size;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
  }

  // Sets the fields that lie wholly within cbData; the buffer itself
  // cannot be changed.
  STDMETHODIMP SetProperties(DWORD cbProperties,
                             const BYTE* pbProperties) override {
    if (cbProperties == 0) return S_OK;
    if (!pbProperties) return E_POINTER;
    // At least cbData itself must be present to be read, and the upper limit keeps the copy below
    // inside props.
    if (cbProperties < sizeof(DWORD) ||
        cbProperties > sizeof(AM_SAMPLE2_PROPERTIES))
      return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    std::memcpy(&props, pbProperties, cbProperties);
    const DWORD n = props.cbData;
    // The structure's own count decides which fields are set, and it may not claim more bytes than
    // were passed.
    if (n > cbProperties) return E_INVALIDARG;
    auto has = [n](size_t offset, size_t size) { return offset + size <= n; };
#define AK_HAS(field)                                   \
  has(offsetof(AM_SAMPLE2_PROPERTIES, field), \
      sizeof(AM_SAMPLE2_PROPERTIES::field))

    // All checks, and the copy of a new type, come before the first assignment, so a refused call
    // leaves the sample as it was.
    if (AK_HAS(dwSampleFlags) && (props.dwSampleFlags & ~kPublishedFlags))
      return E_INVALIDARG;
    if (AK_HAS(lActual) && (props.lActual < 0 || props.lActual > m_size))
      return E_INVALIDARG;
    // A null pointer or a zero size passes as no request, as do the present values, so properties
    // read with GetProperties can be handed back.
    if (AK_HAS(pbBuffer) && props.pbBuffer && props.pbBuffer != m_buffer)
      return E_INVALIDARG;
    if (AK_HAS(cbBuffer) && props.cbBuffer && props.cbBuffer != m_size)
      return E_INVALIDARG;
    AM_MEDIA_TYPE* newType = nullptr;
    // The pointer that GetProperties gave out is the stored type itself, so getting it back means
    // no change and no copy is made.
    if (AK_HAS(pMediaType) && props.pMediaType && props.pMediaType != m_type) {
      newType = CreateMediaType(props.pMediaType);
      if (!newType) return E_OUTOFMEMORY;
    }

    if (AK_HAS(dwTypeSpecificFlags))
      m_typeSpecificFlags = props.dwTypeSpecificFlags;
    if (AK_HAS(dwSampleFlags)) {
      // Callers cannot pass the media time bit, so it is carried over here or it would be lost.
      DWORD flags = props.dwSampleFlags | (m_flags & kMediaTimeValid);
      // The type-changed flag stands only with a type to go with it.
      if (!newType && !m_type) flags &= ~AM_SAMPLE_TYPECHANGED;
      m_flags = flags;
    }
    if (AK_HAS(lActual)) m_actual = props.lActual;
    if (AK_HAS(tStart)) m_start = props.tStart;
    if (AK_HAS(tStop)) m_end = props.tStop;
    if (AK_HAS(dwStreamId)) m_streamId = props.dwStreamId;
    // A new type turns the changed flag on even when the caller's flags lacked it.
    if (newType) {
      DeleteMediaType(m_type);
      m_type = newType;
      m_flags |= AM_SAMPLE_TYPECHANGED;
    }
#undef AK_HAS
    return S_OK;
  }

 private:
  HRESULT flag(DWORD bit) const { return (m_flags & bit) ? S_OK : S_FALSE; }
  HRESULT setFlag(DWORD bit, BOOL on) {
    if (on)
      m_flags |= bit;
    else
      m_flags &= ~bit;
    return S_OK;
  }

  // Not counted here: GetBuffer takes the allocator's reference for a sample that is out, and
  // ReleaseBuffer drops it.
  MemAllocator* const m_allocator;
  BYTE* m_buffer;
  LONG m_size;
  LONG m_cRef = 0;
  LONG m_actual = 0;
  DWORD m_flags = 0;
  DWORD m_typeSpecificFlags = 0;
  DWORD m_streamId = AM_STREAM_MEDIA;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_end = 0;
  LONGLONG m_mediaStart = 0;
  LONGLONG m_mediaEnd = 0;
  AM_MEDIA_TYPE* m_type = nullptr;
};

// Fixed-size buffers in one block of memory. GetBuffer waits for a free
// sample; Decommit wakes the waiters and frees the memory once every
// sample is back.
class MemAllocator : public CUnknown, public IMemAllocator {
 public:
  explicit MemAllocator(LPUNKNOWN outer)
      : CUnknown(L"Memory allocator", outer) {
    // Zero counts make a Commit without an earlier SetProperties fail with VFW_E_SIZENOTSET.
    std::memset(&m_props, 0, sizeof(m_props));
  }
  // Every sample that is out holds a reference to the allocator, so none can be out by the time
  // this runs.
  ~MemAllocator() override { freeSamples(); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator)
      return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                             ALLOCATOR_PROPERTIES* actual) override {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (outstanding() != 0) return VFW_E_BUFFERS_OUTSTANDING;
    const LONG align = request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, while 24 &
    // 23 is 16 and is refused.
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
      return E_INVALIDARG;
    // Round buffer plus prefix up to the alignment, in 64 bits.
    long long size = static_cast<long long>(request->cbBuffer) + request->cbPrefix;
    // For a buffer of 1000, a prefix of 4 and an alignment of 16, the sum 1004 leaves 12, so 4 is
    // added, and taking the prefix off gives a buffer of 1004. The caller learns the larger size
    // through actual.
    long long rest = size % align;
    if (rest) size += align - rest;
    size -= request->cbPrefix;
    if (size > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
    m_props.cBuffers = request->cBuffers;
    m_props.cbBuffer = static_cast<LONG>(size);
    m_props.cbAlign = align;
    m_props.cbPrefix = request->cbPrefix;
    // Makes the next Commit allocate afresh, even if samples of the old size are still kept.
    m_changed = true;
    *actual = m_props;
    return S_OK;
  }

  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *props = m_props;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_committed) return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0)
      return VFW_E_SIZENOTSET;
    // Samples still out from before a decommit are used again as they are.
    if (m_changed || m_samples.empty()) {
      if (outstanding() != 0) return VFW_E_BUFFERS_OUTSTANDING;
      HRESULT hr = allocate();
      if (FAILED(hr)) return hr;
    }
    m_committed = true;
    // Cancels a decommit still waiting for samples, or the last one to return would free memory
    // that is in use again.
    m_decommitPending = false;
    return S_OK;
  }

  STDMETHODIMP Decommit() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_committed) return S_OK;
    m_committed = false;
    // Memory cannot go while a caller may still write to it, so with samples out the freeing is
    // left to the ReleaseBuffer that brings back the last one.
    if (outstanding() == 0)
      freeSamples();
    else
      m_decommitPending = true;
    // Wakes every waiter, since each must see that the allocator is no longer committed and give
    // up.
    m_freed.notify_all();
    return S_OK;
  }

  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*,
                         REFERENCE_TIME*, DWORD dwFlags) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    MediaSample* sample = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      for (;;) {
        // Tested before the free list, so a sample that comes back after Decommit is not handed
        // out again.
        if (!m_committed) return VFW_E_NOT_COMMITTED;
        if (!m_free.empty()) break;
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        // Gives up the mutex while waiting, so that ReleaseBuffer and Decommit can run. The loop
        // then tests everything again, as another thread may have taken the sample first.
        m_freed.wait(lock);
      }
      sample = m_free.back();
      m_free.pop_back();
    }
    // Every sample out holds the allocator.
    AddRef();
    sample->addFirstReference();
    *ppBuffer = sample;
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    // The cast is unchecked, so the pointer must be a sample of this allocator.
    MediaSample* sample = static_cast<MediaSample*>(pBuffer);
    // Done before the sample joins the free list, because from then on another thread may take it.
    sample->reset();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_free.push_back(sample);
      if (m_decommitPending && outstanding() == 0) {
        freeSamples();
        m_decommitPending = false;
      }
      // One returned sample can serve one waiter, so waking one is enough.
      m_freed.notify_one();
    }
    // May destroy the allocator, so the lock is already released and no member is used afterwards.
    Release();
    return S_OK;
  }

 private:
  // Needs m_mutex held, as both lists change under it.
  size_t outstanding() const { return m_samples.size() - m_free.size(); }

  HRESULT allocate() {
    freeSamples();
    const size_t step = static_cast<size_t>(m_props.cbPrefix) +
                        static_cast<size_t>(m_props.cbBuffer);
    const size_t count = static_cast<size_t>(m_props.cBuffers);
    const size_t align = static_cast<size_t>(m_props.cbAlign);
    // Dividing instead of multiplying keeps the test itself from wrapping, and leaves room for the
    // extra alignment bytes.
    if (step != 0 && count > (std::numeric_limits<size_t>::max() - align) / step)
      return E_OUTOFMEMORY;
    m_memory = static_cast<BYTE*>(std::malloc(step * count + align));
    if (!m_memory) return E_OUTOFMEMORY;
    uintptr_t base = reinterpret_cast<uintptr_t>(m_memory);
    // Rounds up to the alignment: with 16, an address ending in 0x04 moves to 0x10. The shift is
    // at most align - 1 bytes, which the additional align bytes cover. m_memory keeps the address
    // that free needs.
    base = (base + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
    BYTE* next = reinterpret_cast<BYTE*>(base);
    try {
      for (size_t i = 0; i < count; ++i, next += step) {
        // The prefix lies just before the pointer a caller gets. With a prefix of 4 and a buffer
        // of 1004, the data starts at 4 and 1012 from the base, and each prefix is on a multiple
        // of 16.
        MediaSample* s = new MediaSample(this, next + m_props.cbPrefix,
                                         m_props.cbBuffer);
        m_samples.push_back(s);
        m_free.push_back(s);
      }
    } catch (const std::bad_alloc&) {
      freeSamples();
      return E_OUTOFMEMORY;
    }
    m_changed = false;
    return S_OK;
  }

  // Only when no sample is out.
  void freeSamples() {
    for (MediaSample* s : m_samples) delete s;
    m_samples.clear();
    m_free.clear();
    std::free(m_memory);
    m_memory = nullptr;
  }

  std::mutex m_mutex;
  std::condition_variable m_freed;
  ALLOCATOR_PROPERTIES m_props;
  bool m_committed = false;
  bool m_decommitPending = false;
  bool m_changed = false;
  BYTE* m_memory = nullptr;
  // Owns the samples, whether free or out; m_free points to those of them that can be handed out.
  std::vector<MediaSample*> m_samples;
  std::vector<MediaSample*> m_free;
};

STDMETHODIMP_(ULONG) MediaSample::Release() {
  // At zero the sample goes back to the allocator instead of being deleted. That call may free
  // this sample, so the answer comes from the local copy of the count.
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) m_allocator->ReleaseBuffer(this);
  return static_cast<ULONG>(ref);
}

}  // namespace

HRESULT platform::CreateMemoryAllocator(LPUNKNOWN outer, REFIID riid,
                                        void** ppv) {
  MemAllocator* allocator = new (std::nothrow) MemAllocator(outer);
  if (!allocator) return E_OUTOFMEMORY;
  // Holds the object during the query. On success the caller's reference keeps it alive after the
  // release below; on failure that release destroys it. The non-delegating calls count on the
  // object itself, not on outer.
  allocator->NonDelegatingAddRef();
  HRESULT hr = allocator->NonDelegatingQueryInterface(riid, ppv);
  allocator->NonDelegatingRelease();
  return hr;
}
