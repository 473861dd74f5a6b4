// The Ogg container: finds the logical bitstreams at the start of the file,
// makes a track of every Vorbis bitstream, takes the duration from the
// granule positions near the end, seeks by a search on page times and
// returns the packets page by page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "splitters/ogg/ogg_page.h"
#include "splitters/ogg/vorbis_stream.h"

class COggContainer : public CMediaContainer {
 public:
  // The duration scan reads pages from this far before the end, then, when
  // none of them belongs to a track (a chained file ends with another
  // link), steps back by as much again, up to kDurationScanLimit bytes.
  static constexpr LONGLONG kDurationWindow = 65536;
  static constexpr LONGLONG kDurationScanLimit = 16 * kDurationWindow;
  // The seek search stops at a page ending less than this before the time.
  static constexpr REFERENCE_TIME kSeekTolerance = 1000000;
  // ... or when it has narrowed the span to this many bytes, or after
  // kMaxSeekProbes probes.
  static constexpr LONGLONG kSeekSpan = 4096;
  static constexpr int kMaxSeekProbes = 64;

  // Holds references on the input's reader and byte stream.
  explicit COggContainer(const ContainerInput& input);
  ~COggContainer() override;

  // True when the byte stream starts with "OggS".
  bool open() override;
  // The header scan: one track per Vorbis bitstream, in the order of their
  // first pages, numbered from 1; then the duration scan. A second call
  // gives the same tracks again.
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  // Resets every stream and positions the pages so that reading goes on
  // from a page that ends at or before max(t, 0) (the start of the file
  // when no page near the end has a time), pre-reads from there, and has
  // packets that end before t dropped, but for the one before the first
  // kept packet of each stream, which a decoder needs to start with.
  bool seek(REFERENCE_TIME t) override;
  // The packets of the next pages, up to the first page that gives any;
  // true with none at the end of the pages.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // Every stream starts afresh (as at every seek).
  void resetStreams();
  // Whether the header packets read from the file go to the track's pin.
  void setHeaderDelivery(int trackNumber, bool deliver);

  REFERENCE_TIME lastTime() const { return m_lastTime; }

 private:
  // The time of the first page at or after `position` that belongs to a
  // stream and has a granule position, and where that page ends; -1 when
  // none starts before `limit` or the pages end first.
  REFERENCE_TIME probe(LONGLONG position, LONGLONG limit, LONGLONG* pageEnd);
  void scanDuration();
  COggStream* streamOf(uint32_t serial) const;

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_stream;
  LONGLONG m_length = 0;
  COggPageReader m_pages;
  COggPage m_page;
  REFERENCE_TIME m_lastTime = 0;
  int m_nextTrackNumber = 1;
  REFERENCE_TIME m_seekTime = 0;
  bool m_scanned = false;
  TrackList m_tracks;
  std::map<uint32_t, scoped_refptr<COggStream>> m_streams;
  // Per stream id: the last packet dropped for ending before m_seekTime,
  // until a packet of that stream is kept.
  std::map<int, MediaPacketPtr> m_primers;
};
