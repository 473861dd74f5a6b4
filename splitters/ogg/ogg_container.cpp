// The Ogg container.
#include "splitters/ogg/ogg_container.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/media_time.h"

namespace {

// A position computed in floating point, held to [0, length].
LONGLONG clampPosition(double position, LONGLONG length) {
  // The negated test also sends a NaN to 0; with the upper check below, the cast sees only values
  // that fit.
  if (!(position > 0)) return 0;
  if (position >= static_cast<double>(length)) return length;
  return static_cast<LONGLONG>(position);
}

bool startsWith(const uint8_t* body, int size, int at, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  return size >= at + n && std::memcmp(body + at, text, static_cast<size_t>(n)) == 0;
}

// The length of the page's first packet, or of its part on the page.
size_t firstPacketLength(const COggPage& page) {
  size_t length = 0;
  for (int value : page.m_lacing) {
    length += static_cast<size_t>(value);
    // A packet is laced as a run of 255s closed by a smaller value: lacing 255, 255, 40, 30 gives
    // 550, and the 30 belongs to the next packet. A run with no closing value goes on in the next
    // page.
    if (value < 255) break;
  }
  return std::min(length, static_cast<size_t>(page.bodySize()));
}

}  // namespace

COggContainer::COggContainer(const ContainerInput& input)
    : m_reader(input.reader),
      m_stream(input.stream),
      m_length(input.stream ? input.length : 0),
      m_pages(input.stream.get(), input.download.get(), input.stream ? input.length : 0) {}

COggContainer::~COggContainer() {}

bool COggContainer::open() {
  if (!m_stream) return false;
  m_pages.setPosition(0);
  return m_pages.atCapturePattern();
}

COggStream* COggContainer::streamOf(uint32_t serial) const {
  auto it = m_streams.find(serial);
  return it == m_streams.end() ? nullptr : it->second.get();
}

bool COggContainer::getTracks(std::vector<scoped_refptr<CTrack>>& tracks) {
  // The flag is set before the scan, so later calls only hand out the stored tracks, even when the
  // scan found none.
  if (!m_scanned) {
    m_scanned = true;
    m_pages.setPosition(0);
    // Counts the tracks whose headers are still incomplete; the scan may not end at a data page
    // until it is back to 0. setUp runs parallel to m_tracks and marks the ones already counted
    // off.
    int pending = 0;
    std::vector<bool> setUp;
    while (m_pages.readPage(m_page, true)) {
      const uint32_t serial = m_page.serialNumber();
      const uint8_t* body = m_page.body();
      const int size = m_page.bodySize();
      // A continued page starts in the middle of a packet, so its first byte says nothing about a
      // packet type.
      if (!m_page.continued() && size > 0) {
        const uint8_t type = body[0];
        if (m_page.beginsStream()) {
          // Every first page comes before any other page of the link, so
          // none of them (Skeleton's, Theora's, ...) ends the scan.
          if (type == 1 && startsWith(body, size, 1, "vorbis") && !streamOf(serial)) {
            scoped_refptr<CAudioTrack> track = new CAudioTrack(m_nextTrackNumber);
            scoped_refptr<COggStream> stream =
                CVorbisStream::create(body, firstPacketLength(m_page), track.get());
            // A number is used up only by an accepted stream, which keeps track number - 1 valid
            // as the index into m_tracks and setUp.
            if (stream) {
              ++m_nextTrackNumber;
              m_streams[serial] = stream;
              m_tracks.push_back(track.get());
              setUp.push_back(false);
              ++pending;
            }
          }
        } else if ((type & 1) == 0 && !((type == 0x80 || type == 0x82) && startsWith(body, size, 1, "theora")) &&
                   !startsWith(body, size, 0, "fLaC") && pending == 0) {
          // The first data page once every header is in.
          break;
        }
      }
      // A stream's first page comes through here too, right after the stream is made, so
      // processPage sees every header page from the first on.
      if (COggStream* stream = streamOf(serial)) {
        const int r = stream->processPage(m_page);
        const size_t index = static_cast<size_t>(stream->m_trackNumber - 1);
        if (r != 1 && stream->isReady() && index < setUp.size() && !setUp[index]) {
          stream->setupTrack(static_cast<CAudioTrack*>(m_tracks[index].get()));
          setUp[index] = true;
          --pending;
        }
      }
    }
    // Has to follow the loop: only pages whose serial is in m_streams count towards the duration.
    scanDuration();
  }
  tracks.insert(tracks.end(), m_tracks.begin(), m_tracks.end());
  return !m_tracks.empty();
}

void COggContainer::scanDuration() {
  m_lastTime = 0;
  bool found = false;
  LONGLONG windowEnd = m_length;
  // Each round starts 65,536 bytes further back and stops at windowEnd, where the previous round
  // began, so later pages are not gone through again.
  for (LONGLONG back = kDurationWindow;; back += kDurationWindow) {
    const LONGLONG from = std::max<LONGLONG>(0, m_length - back);
    m_pages.setPosition(from);
    while (m_pages.readPage(m_page, false) && m_page.m_position < windowEnd) {
      COggStream* stream = streamOf(m_page.serialNumber());
      const int64_t granule = m_page.granulePosition();
      // A granule position of -1 marks a page on which no packet ends, so it carries no time.
      if (!stream || granule < 0) continue;
      m_lastTime = std::max(m_lastTime, stream->granuleToTime(granule));
      found = true;
    }
    if (found || from == 0 || back >= kDurationScanLimit) break;
    windowEnd = from;
  }
  m_duration = found ? m_lastTime : kUnknownDuration;
}

REFERENCE_TIME COggContainer::probe(LONGLONG position, LONGLONG limit, LONGLONG* pageEnd) {
  m_pages.setPosition(position);
  // Bodies are skipped, so after each page the reader stands at that page's end, which is what
  // pageEnd receives. On a return of -1 pageEnd is left as it was.
  while (m_pages.readPage(m_page, false)) {
    if (m_page.m_position >= limit) return -1;
    COggStream* stream = streamOf(m_page.serialNumber());
    const int64_t granule = m_page.granulePosition();
    if (!stream || granule < 0) continue;
    *pageEnd = m_pages.position();
    return stream->granuleToTime(granule);
  }
  return -1;
}

bool COggContainer::seek(REFERENCE_TIME t) {
  CMediaContainer::seek(t);
  // The streams, m_seekTime and m_primers must all be renewed before preread, since packets read
  // from the new position are judged against them.
  resetStreams();
  m_seekTime = t;
  m_prereadAmount.store(0);
  m_primers.clear();
  const REFERENCE_TIME target = t < 0 ? 0 : t;
  if (m_lastTime <= 0) {
    // No page near the end has a time to search by: read from the start,
    // dropping what ends before the time.
    m_pages.setPosition(0);
    preread(target);
    return true;
  }

  // Reading from `low` reaches every page from the time on: the first timed
  // page at or after it ends at or before the time (or it is the start).
  // The first timed page at or after `high` ends after it, or there is none.
  LONGLONG low = 0, high = m_length;
  // The bound keeps a target beyond m_lastTime from starting the search past the end of the data.
  LONGLONG position = std::min(scaleClamped(m_length, target, m_lastTime), m_length);
  for (int probes = 0; probes < kMaxSeekProbes; ++probes) {
    LONGLONG pageEnd = position;
    const REFERENCE_TIME pageTime = probe(position, high, &pageEnd);
    double next;
    if (pageTime >= 0 && pageTime <= target) {
      low = position;
      if (target - pageTime < kSeekTolerance) break;
      // Interpolates between this page and the end. At position 2,000,000 of 10,000,000, with page
      // time 40 s, target 50 s and last time 200 s, the step is 10/160 of 8,000,000, so the next
      // probe is at 2,501,024.
      next = pageTime < m_lastTime
                 ? static_cast<double>(position) +
                       static_cast<double>(target - pageTime) /
                           static_cast<double>(m_lastTime - pageTime) *
                           static_cast<double>(m_length - position) +
                       1024
                 : static_cast<double>(pageEnd) + 1024;
      // A step that would land inside the page just read is lengthened to get past it.
      if (next < static_cast<double>(pageEnd)) next = static_cast<double>(pageEnd) + 1024;
    } else {
      high = position;
      // Interpolates back towards the start: at position 4,000,000 with page time 80 s and target
      // 50 s, 30/80 of 4,000,000 is taken off, then 1024, giving 2,498,976. With no page found
      // (-1) there is no time to work from, so the span is halved.
      next = pageTime > 0 ? static_cast<double>(position) -
                                static_cast<double>(pageTime - target) /
                                    static_cast<double>(pageTime) * static_cast<double>(position) -
                                1024
                          : static_cast<double>(low + (high - low) / 2);
    }
    if (high - low <= kSeekSpan) break;
    position = clampPosition(next, m_length);
    // A guess outside the open span is replaced by its middle. Every probe therefore falls
    // strictly between low and high and narrows the span.
    if (position <= low || position >= high) position = low + (high - low) / 2;
  }
  m_pages.setPosition(low);
  preread(target);
  return true;
}

bool COggContainer::readNextPackets(MediaPacketList& packets) {
  for (;;) {
    if (!m_pages.readPage(m_page, true)) return true;
    COggStream* stream = streamOf(m_page.serialNumber());
    if (!stream) continue;
    stream->addPage(m_page);
    bool appended = false;
    while (MediaPacketPtr packet = stream->popPacket()) {
      const int id = packet->m_streamId;
      auto primer = m_primers.find(id);
      // With a seek to 50 s and packets ending at 49.98, 49.99 and 50.01 s, the second replaces
      // the first as primer and goes out just ahead of the third. A packet ending exactly at the
      // seek time is kept.
      if (packet->m_stop < m_seekTime) {
        // Kept back in case the next packet is the first one kept.
        if (primer != m_primers.end()) {
          // The replaced primer is never delivered, so its discontinuity mark has to pass to the
          // packet taking its place.
          packet->m_discontinuity = packet->m_discontinuity || primer->second->m_discontinuity;
          primer->second = packet;
        } else {
          m_primers[id] = packet;
        }
        continue;
      }
      if (primer != m_primers.end()) {
        packets.push_back(primer->second);
        m_primers.erase(primer);
      }
      packets.push_back(packet);
      appended = true;
    }
    // A page that gave only dropped packets, or completed none, does not end the call; otherwise
    // an empty result would look like the end of the pages.
    if (appended) return true;
  }
}

void COggContainer::resetStreams() {
  for (auto& entry : m_streams) entry.second->reset();
}

void COggContainer::setHeaderDelivery(int trackNumber, bool deliver) {
  for (auto& entry : m_streams)
    if (entry.second->m_trackNumber == trackNumber) entry.second->setHeaderDelivery(deliver);
}
