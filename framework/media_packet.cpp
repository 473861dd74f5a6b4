// Media packets.
#include "framework/media_packet.h"

#include <cstring>

#include "platform/baseclasses/mtype.h"

// Builds a packet that owns its payload and, when one is attached later, its media type.
CMediaPacket::CMediaPacket(int streamId, const void* data, int size,
                           REFERENCE_TIME start, REFERENCE_TIME stop,
                           bool syncPoint, bool discontinuity)
    : m_streamId(streamId),
      m_discontinuity(discontinuity),
      m_syncPoint(syncPoint),
      m_start(start),
      m_stop(stop),
      m_mediaType(nullptr) {
  if (size <= 0 || !m_data.reset(size)) return;
  if (data) std::memcpy(m_data.m_data, data, static_cast<size_t>(size));
}

CMediaPacket::~CMediaPacket() {
  // DeleteMediaType frees the format block and the structure itself, so m_mediaType must come from
  // the COM task allocator, not from new.
  if (m_mediaType) DeleteMediaType(m_mediaType);
}
