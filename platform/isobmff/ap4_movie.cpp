// The movie.
#include "platform/isobmff/ap4_movie.h"

#include <new>

// Builds the movie from one box payload: the container is laid over the bytes, its children are
// parsed, and each track box among them is turned into a track. The lookups then search that box
// tree or the track list. Tracks point into boxes and boxes into the payload, so the movie keeps
// all three and releases them in that order.
std::unique_ptr<AP4_Movie> AP4_Movie::Create(std::unique_ptr<uint8_t[]> payload, size_t size,
                                             AP4_ByteStream* stream) {
  std::unique_ptr<AP4_Movie> movie(new (std::nothrow) AP4_Movie);
  if (!movie) return nullptr;
  movie->m_payload = std::move(payload);
  movie->m_moov.reset(new AP4_ContainerAtom(fourCC("moov"), movie->m_payload.get(), size));
  AP4_ParseContext context;
  context.depth = 1;
  AP4_ParseChildren(*movie->m_moov, 0, context);
  for (size_t i = 0; i < movie->m_moov->GetChildCount(); ++i) {
    AP4_ContainerAtom* trak = dynamic_cast<AP4_ContainerAtom*>(movie->m_moov->GetChild(i));
    if (!trak || trak->GetType() != fourCC("trak")) continue;
    // A track box that yields no track is left out of the list, yet its box stays in the tree.
    if (std::unique_ptr<AP4_Track> track = AP4_Track::Create(trak, stream))
      movie->m_tracks.push_back(std::move(track));
  }
  return movie;
}

AP4_Movie::~AP4_Movie() {
  // The tracks point into the boxes, which point into the payload.
  m_tracks.clear();
  m_moov.reset();
}

AP4_MvhdAtom* AP4_Movie::GetMvhdAtom() const {
  return dynamic_cast<AP4_MvhdAtom*>(m_moov->GetChild(fourCC("mvhd"), 0));
}

uint32_t AP4_Movie::GetTimeScale() const {
  const AP4_MvhdAtom* mvhd = GetMvhdAtom();
  return mvhd ? mvhd->GetTimeScale() : 0;
}

uint64_t AP4_Movie::GetDurationMs() const {
  const AP4_MvhdAtom* mvhd = GetMvhdAtom();
  return mvhd ? mvhd->GetDurationMs() : 0;
}

AP4_Track* AP4_Movie::GetTrack(uint32_t trackId) const {
  for (const std::unique_ptr<AP4_Track>& track : m_tracks)
    if (track->GetId() == trackId) return track.get();
  return nullptr;
}
