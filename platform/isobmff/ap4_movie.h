// The movie: the 'moov' box with its header and its tracks in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/isobmff/ap4_atoms.h"
#include "platform/isobmff/ap4_byte_stream.h"
#include "platform/isobmff/ap4_track.h"

class AP4_Movie {
 public:
  // Parses the payload of a 'moov' box, which the movie takes; its tracks
  // read samples through `stream`. NULL when memory runs out.
  static std::unique_ptr<AP4_Movie> Create(std::unique_ptr<uint8_t[]> payload, size_t size,
                                           AP4_ByteStream* stream);
  ~AP4_Movie();
  AP4_Movie(const AP4_Movie&) = delete;
  AP4_Movie& operator=(const AP4_Movie&) = delete;

  // NULL without a movie header.
  AP4_MvhdAtom* GetMvhdAtom() const;
  // The movie header's time scale, 0 without one.
  uint32_t GetTimeScale() const;
  // In milliseconds; 0 without a movie header or time scale.
  uint64_t GetDurationMs() const;

  // The tracks with a track header, media header and handler, in file order.
  const std::vector<std::unique_ptr<AP4_Track>>& GetTracks() const { return m_tracks; }
  // The first track with the id; NULL when there is none.
  AP4_Track* GetTrack(uint32_t trackId) const;
  AP4_ContainerAtom* GetMoovAtom() const { return m_moov.get(); }

 private:
  AP4_Movie() = default;

  std::unique_ptr<uint8_t[]> m_payload;
  std::unique_ptr<AP4_ContainerAtom> m_moov;
  std::vector<std::unique_ptr<AP4_Track>> m_tracks;
};
