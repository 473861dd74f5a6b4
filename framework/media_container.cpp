// The container base: reading through the pre-read queue, and pre-reading.
#include "framework/media_container.h"

// Hands out packets read ahead after a seek before asking the format's own reader for more. A seek
// empties the queue, preread refills it batch by batch, and readPackets then gives the whole queue
// away in one swap.
CMediaContainer::CMediaContainer()
    : m_duration(0),
      m_prereadTarget(0),
      m_prereadAmount(0),
      m_stopAtStopPosition(true) {}

CMediaContainer::~CMediaContainer() {}

bool CMediaContainer::readPackets(MediaPacketList& packets) {
  if (m_prereadQueue.empty()) return readNextPackets(packets);
  packets.swap(m_prereadQueue);
  return true;
}

bool CMediaContainer::seek(REFERENCE_TIME) {
  clearPreread();
  return true;
}

void CMediaContainer::clearPreread() {
  m_prereadQueue.clear();
  m_prereadAmount.store(0);
}

bool CMediaContainer::preread(REFERENCE_TIME from) {
  m_prereadAmount.store(0);
  const REFERENCE_TIME target = m_prereadTarget.load();
  if (target < 0) return true;
  // The body runs at least once, even for target 0. With from 10000000 and target 5000000, reading
  // stops once a batch's last packet starts after 15000000.
  do {
    MediaPacketList batch;
    if (!readNextPackets(batch)) return false;
    if (batch.empty()) return true;
    const REFERENCE_TIME start = batch.back()->m_start;
    m_prereadQueue.splice(m_prereadQueue.end(), batch);
    // A last packet without a time does not end pre-reading.
    m_prereadAmount.store(start == kNoTime ? kNoTime
                                           : saturatingDifference(start, from));
  } while (m_prereadAmount.load() <= target);
  return true;
}
