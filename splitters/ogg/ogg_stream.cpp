// Logical bitstreams: pages cut into timed packets.
#include "splitters/ogg/ogg_stream.h"

#include <algorithm>
#include <limits>

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // Overflow needs two operands of the same sign, so the sign of b alone tells which end of the
  // range was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? std::numeric_limits<int64_t>::min()
                                                       : std::numeric_limits<int64_t>::max();
  return sum;
}

}  // namespace

COggStream::COggStream() {}

COggStream::~COggStream() {}

REFERENCE_TIME COggStream::granuleToTime(int64_t) { return 0; }

int COggStream::processPage(const COggPage&) { return 1; }

bool COggStream::isReady() { return false; }

void COggStream::setupTrack(CAudioTrack*) {}

MediaPacketPtr COggStream::popPacket() {
  base::AutoLock lock(m_lock);
  if (m_packets.empty()) return MediaPacketPtr();
  MediaPacketPtr packet = m_packets.front();
  m_packets.pop_front();
  return packet;
}

void COggStream::reset() {
  base::AutoLock lock(m_lock);
  dropPartial();
  m_packets.clear();
  m_sequenceKnown = false;
  // m_position keeps its old value but is not used until a granule position makes it known again.
  // A new stream differs: it starts with 0 as a known position.
  m_positionKnown = false;
  m_untimed.clear();
  m_discontinuityPending = true;
  onReset();
}

void COggStream::dropPartial() {
  base::AutoLock lock(m_lock);
  m_partial.clear();
  m_hasPartial = false;
}

// A lacing value of 255 means that the packet goes on, a smaller one ends it. Values 255, 255, 90,
// 40, 255 on a page that continues nothing give a packet of 600 bytes, one of 40, and 255 bytes
// kept in m_partial for the next page.
int COggStream::addPage(const COggPage& page) {
  int result = 0;
  const uint32_t sequence = page.sequenceNumber();
  // The sum is unsigned and wraps, so number 0 after 0xFFFFFFFF counts as the next page.
  if (m_sequenceKnown && sequence != m_lastSequence + 1) {
    // Pages were lost: what was partly read of a packet goes, and the
    // position is taken afresh from the next granule position.
    result = 1;
    dropPartial();
    m_positionKnown = false;
    m_discontinuityPending = true;
  }
  m_sequenceKnown = true;
  m_lastSequence = sequence;
  // A page that does not continue a packet ends the one in hand unfinished.
  if (!page.continued()) dropPartial();

  const size_t bodySize = static_cast<size_t>(page.bodySize());
  const signed char* body = page.m_body.m_data;
  const size_t count = page.m_lacing.size();
  std::vector<Cut> cuts;
  size_t start = 0, end = 0;
  for (size_t i = 0; i < count; ++i) {
    const int value = page.m_lacing[i];
    end += static_cast<size_t>(value);
    // Only a 255 in the page's last segment gets past this line, as a piece without its end. A
    // packet of exactly 510 bytes is stored as 255, 255, 0 and ends at the 0.
    if (value == 255 && i + 1 < count) continue;
    // The lacing values claim more than the body holds: the rest of the page is left, but packets
    // already cut are still timed.
    if (end > bodySize) break;
    const bool complete = value < 255;
    const signed char* piece = body + start;
    const size_t length = end - start;
    if (start == 0 && page.continued()) {
      // The rest of the packet begun on an earlier page; without its
      // beginning it is dropped.
      if (m_hasPartial) {
        if (m_partial.size() + length > kMaxPacketSize) {
          // With the partial packet gone, its remaining pieces on later pages find m_hasPartial
          // false and are skipped too.
          dropPartial();
        } else {
          base::AutoLock lock(m_lock);
          m_partial.insert(m_partial.end(), piece, piece + length);
        }
        if (m_hasPartial && complete) {
          cutPacket(m_partial.data(), m_partial.size(), &cuts);
          dropPartial();
        }
      }
    } else if (complete) {
      cutPacket(piece, length, &cuts);
    } else {
      base::AutoLock lock(m_lock);
      m_partial.assign(piece, piece + length);
      m_hasPartial = true;
    }
    start = end;
  }
  // Timing waits until the whole page is cut, because counting back from the granule position
  // needs the samples of all its packets.
  timePackets(page, cuts);
  return result;
}

void COggStream::cutPacket(const signed char* data, size_t length, std::vector<Cut>* cuts) {
  Cut cut;
  // A packet that is not delivered stays in the list as a null entry, so that its samples still
  // move the position.
  if (makePacket(&cut.packet, data, static_cast<int>(length), m_trackNumber, &cut.samples) != 0)
    cut.packet.reset();
  // Keeps totals from going negative and the position from moving backwards.
  if (cut.samples < 0) cut.samples = 0;
  cuts->push_back(cut);
}

void COggStream::timePackets(const COggPage& page, std::vector<Cut>& cuts) {
  if (cuts.empty()) return;
  const int64_t granule = page.granulePosition();
  if (granule < 0 && !m_positionKnown) {
    // Held until a granule position times them.
    if (m_untimed.size() + cuts.size() > kMaxUntimedPackets) m_untimed.clear();
    m_untimed.insert(m_untimed.end(), cuts.begin(), cuts.end());
    return;
  }
  if (!m_untimed.empty()) {
    // The held packets are older, so they go in front, and their samples join the total that is
    // counted back from the granule position.
    cuts.insert(cuts.begin(), m_untimed.begin(), m_untimed.end());
    m_untimed.clear();
  }
  int64_t total = 0;
  for (const Cut& cut : cuts) total = saturatingAdd(total, cut.samples);

  int64_t position;
  int64_t limit = std::numeric_limits<int64_t>::max();
  if (granule >= 0) {
    // With position 9000, two packets of 1024 samples and a final granule position of 10500, the
    // packets run from 9000 to 10024 and from 10024 to 10500 instead of 11048.
    if (m_positionKnown && page.endsStream() && granule < saturatingAdd(m_position, total)) {
      // The end of the stream cuts its last samples off.
      position = m_position;
      limit = granule;
    } else {
      // Granule position 10000 and three packets of 1024 samples start the first at 6928. The
      // result can be below 0, which granuleToTime has to accept, but cannot overflow as neither
      // operand is negative.
      position = granule - total;
    }
  } else {
    position = m_position;
  }

  for (Cut& cut : cuts) {
    const int64_t from = position;
    // Advanced before the null check, so that an undelivered packet still takes up its time.
    position = saturatingAdd(position, cut.samples);
    if (!cut.packet) continue;
    const REFERENCE_TIME start = granuleToTime(std::min(from, limit));
    const REFERENCE_TIME stop = granuleToTime(std::min(position, limit));
    // A packet skipped here leaves m_discontinuityPending set, so the mark passes to the next one
    // queued. The longest duration allowed is 60 seconds in 100 ns units.
    if (stop < start || saturatingDifference(stop, start) > kMaxPacketDuration) continue;
    cut.packet->m_start = start;
    cut.packet->m_stop = stop;
    cut.packet->m_discontinuity = m_discontinuityPending;
    m_discontinuityPending = false;
    base::AutoLock lock(m_lock);
    m_packets.push_back(cut.packet);
  }
  // The page's own granule position wins over the sum, so errors in the counted samples do not
  // build up from page to page.
  m_position = granule >= 0 ? granule : position;
  m_positionKnown = true;
}
