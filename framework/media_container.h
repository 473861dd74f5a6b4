// The abstract parser of one file format: opens the source, lists its
// tracks, seeks and reads packets, with a queue of packets read ahead after
// a seek.
#pragma once

#include <atomic>
#include <list>
#include <vector>

#include "framework/media_packet.h"
#include "framework/track.h"

class CMediaContainer {
 public:
  CMediaContainer();
  // Drops the queued packets.
  virtual ~CMediaContainer();
  CMediaContainer(const CMediaContainer&) = delete;
  CMediaContainer& operator=(const CMediaContainer&) = delete;

  // Probes and parses the source and sets m_duration; false refuses the
  // connection.
  virtual bool open() = 0;
  // Appends one reference per stream; false when there is none.
  virtual bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) = 0;
  // Optional preparation before the first seek; the result is ignored.
  virtual bool prepareSeeking() = 0;
  // Appends the next packets: the pre-read queue when it holds any, else a
  // batch from readNextPackets. False: failure; true with nothing appended:
  // end of data.
  virtual bool readPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets);
  // Positions the source so that the next packets start at or before t.
  // The base empties the pre-read queue and clears m_prereadAmount; an
  // override must leave no packets pre-read for an earlier position (call
  // the base, or clearPreread).
  virtual bool seek(REFERENCE_TIME t);
  // Reads the next packets from the source. False: failure or no more data
  // as the format defines it; true with an empty list: end of data.
  virtual bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) = 0;
  // Fills the pre-read queue until its last packet starts more than
  // m_prereadTarget after `from` (nothing for a negative target). False on
  // a read failure, keeping what was queued.
  virtual bool preread(REFERENCE_TIME from);

  // Drops the pre-read packets and clears m_prereadAmount.
  void clearPreread();

  std::list<boost::intrusive_ptr<CMediaPacket>> m_prereadQueue;
  // INT64_MAX: cannot be determined.
  REFERENCE_TIME m_duration;
  // Set by the splitter after open; negative turns pre-reading off.
  std::atomic<REFERENCE_TIME> m_prereadTarget;
  // How far past the last seek point the pre-read queue reaches; read by
  // the buffering check on other threads.
  std::atomic<REFERENCE_TIME> m_prereadAmount;
  // While set, the splitter ends the stream at the seeking stop position.
  bool m_stopAtStopPosition;
};
