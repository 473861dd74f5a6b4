// One logical bitstream of an Ogg file: cuts the pages it is given into
// packets (joining packets that continue across pages), times them from the
// granule positions and the codec's packet durations, and queues them.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "framework/media_packet.h"
#include "framework/track.h"
#include "platform/base/lock.h"
#include "splitters/ogg/ogg_page.h"

// Times: a packet's start is the time of the first sample that decoding it
// yields, its stop the time after its last, both from the stream's sample
// position (granule units). On a page with a granule position the packets
// that end on it are timed backwards from it, since it gives the end of the
// last of them; only on the last page of the stream, whose granule position
// may cut the last packet short, are they timed forwards from the previous
// position and cut to it. Packets that end on a page without a granule
// position are timed forwards, or, while the position is unknown (after a
// reset or a sequence gap), held until a page gives one. A new stream
// stands at position 0.
//
// Reference counted without interlocking: a stream is used by one thread at
// a time (the connecting thread's header scan, then the demuxing thread).
// m_lock guards the packet list and the partial packet, as popPacket may be
// called beside addPage.
class COggStream {
 public:
  // The longest packet kept: a packet that grows past it across pages is
  // dropped. Comment headers with pictures are the large ones.
  static constexpr size_t kMaxPacketSize = 32 * 1024 * 1024;
  // The most packets held while the position is unknown; more are dropped.
  static constexpr size_t kMaxUntimedPackets = 4096;
  // A packet's stop may be at most this far after its start.
  static constexpr REFERENCE_TIME kMaxPacketDuration = 600000000;

  COggStream();
  virtual ~COggStream();
  COggStream(const COggStream&) = delete;
  COggStream& operator=(const COggStream&) = delete;

  // Builds the packet (untimed) for one complete packet of `length` bytes
  // and gives the number of samples decoding it yields; 0 when a packet was
  // made, anything else when the packet is not delivered (its samples still
  // count).
  virtual int makePacket(MediaPacketPtr* packet, const signed char* data, int length,
                         int streamId, int64_t* samples) = 0;
  // The stream time of a sample position; 0 here.
  virtual REFERENCE_TIME granuleToTime(int64_t granule);
  // A page met during the header scan; 1 (and nothing done) here.
  virtual int processPage(const COggPage& page);
  // Whether the codec has its headers; false here.
  virtual bool isReady();
  // Gives the track its codec private data and media types; nothing here.
  virtual void setupTrack(CAudioTrack* track);
  // Whether header packets read from the file are delivered (a connection
  // that got the headers in its media type takes them from there); the
  // base has no header packets.
  virtual void setHeaderDelivery(bool) {}

  // Cuts the page into packets and queues them: 0 when the page followed
  // the stream's previous page, 1 when its sequence number did not (the
  // page is still taken, as the start of a discontinuity).
  int addPage(const COggPage& page);
  // The oldest queued packet, or NULL.
  MediaPacketPtr popPacket();
  // Forgets the partial packet, the sequence and the position, as before a
  // seek: the next page starts a new run whatever its sequence number, its
  // first packet marked as a discontinuity.
  void reset();

  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }

  // The track fed by this stream; the stream id of its packets.
  int m_trackNumber = 0;

 protected:
  // The codec forgets what it knows of the packets before a seek.
  virtual void onReset() {}

 private:
  struct Cut {
    MediaPacketPtr packet;
    int64_t samples = 0;
  };
  // Makes the packet of bytes that end on this page.
  void cutPacket(const signed char* data, size_t length, std::vector<Cut>* cuts);
  // Times the packets that ended on `page` and queues those kept.
  void timePackets(const COggPage& page, std::vector<Cut>& cuts);
  void dropPartial();

  int m_refCount = 0;
  base::Lock m_lock;
  std::list<MediaPacketPtr> m_packets;
  // The bytes of a packet that goes on on a later page.
  std::vector<signed char> m_partial;
  bool m_hasPartial = false;
  uint32_t m_lastSequence = 0;
  bool m_sequenceKnown = false;
  // The sample position after the last packet timed, when known.
  int64_t m_position = 0;
  bool m_positionKnown = true;
  // Packets cut while the position was unknown, oldest first.
  std::vector<Cut> m_untimed;
  // Handed to the next packet timed after a reset or a sequence gap.
  bool m_discontinuityPending = false;
};
