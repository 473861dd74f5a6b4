// Media packets (one demuxed unit, shared across threads) and the task
// canceler that one generation of splitter tasks shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>

#include <boost/intrusive_ptr.hpp>

#include "framework/semi_raw_buffer.h"
#include "platform/base/ref_counted.h"
#include "platform/dshow/strmif.h"

// A packet or sample without a time.
constexpr REFERENCE_TIME kNoTime = std::numeric_limits<REFERENCE_TIME>::min();

// a - b in two's-complement arithmetic that wraps instead of overflowing.
inline REFERENCE_TIME wrappingDifference(REFERENCE_TIME a, REFERENCE_TIME b) {
  return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(a) -
                                     static_cast<uint64_t>(b));
}

// a - b held to the 64-bit range.
inline REFERENCE_TIME saturatingDifference(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME d;
  if (__builtin_sub_overflow(a, b, &d))
    return b < 0 ? std::numeric_limits<REFERENCE_TIME>::max()
                 : std::numeric_limits<REFERENCE_TIME>::min();
  return d;
}

class CMediaPacket : public base::RefCountedThreadSafe<CMediaPacket> {
 public:
  // Makes `size` valid payload bytes, copied from `data` unless it is NULL
  // (then the maker fills them through m_data). A negative size, or one that
  // cannot be allocated, leaves an empty payload.
  CMediaPacket(int streamId, const void* data, int size, REFERENCE_TIME start,
               REFERENCE_TIME stop, bool syncPoint, bool discontinuity);
  // Frees m_mediaType.
  virtual ~CMediaPacket();

  int m_streamId;
  bool m_discontinuity;
  bool m_syncPoint;
  REFERENCE_TIME m_start;
  REFERENCE_TIME m_stop;
  // Put on the media sample when set; owned by the packet.
  AM_MEDIA_TYPE* m_mediaType;
  SemiRawBuffer<signed char> m_data;
};

typedef boost::intrusive_ptr<CMediaPacket> MediaPacketPtr;
typedef std::list<boost::intrusive_ptr<CMediaPacket>> MediaPacketList;

// The cancellation flag of one task generation. Set once, never cleared;
// read on every worker thread without a lock.
class CTaskCanceler {
 public:
  CTaskCanceler() : m_refCount(0), m_canceled(false) {}
  CTaskCanceler(const CTaskCanceler&) = delete;
  CTaskCanceler& operator=(const CTaskCanceler&) = delete;

  void cancel() { m_canceled.store(true); }
  bool isCanceled() const { return m_canceled.load(); }

  volatile LONG m_refCount;
  std::atomic<bool> m_canceled;
};

inline void intrusive_ptr_add_ref(CTaskCanceler* canceler) {
  InterlockedIncrement(&canceler->m_refCount);
}

inline void intrusive_ptr_release(CTaskCanceler* canceler) {
  if (InterlockedDecrement(&canceler->m_refCount) == 0) delete canceler;
}

typedef boost::intrusive_ptr<CTaskCanceler> TaskCancelerPtr;

// True when the generation of `canceler` has been stopped (a NULL canceler
// belongs to no live generation).
inline bool isCanceled(const boost::intrusive_ptr<CTaskCanceler>& canceler) {
  return !canceler || canceler->isCanceled();
}
