// Tracks: a container's description of one stream, which turns itself into
// the ordered list of media types the stream's output pin offers.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "framework/media_types.h"
#include "framework/semi_raw_buffer.h"
#include "platform/base/scoped_refptr.h"
#include "platform/baseclasses/mtype.h"
#include "platform/dshow/mmreg.h"

typedef std::vector<boost::shared_ptr<CMediaType>> MediaTypeList;

// Reference counted without interlocking: tracks are made, shared and
// dropped only on the thread that connects, disconnects or destroys the
// splitter.
class CTrack {
 public:
  explicit CTrack(int id);
  virtual ~CTrack();
  CTrack(const CTrack&) = delete;
  CTrack& operator=(const CTrack&) = delete;

  virtual int getType() = 0;
  // Appends the track's media types to m_mediaTypes, best first. Called once,
  // after every field is set.
  virtual void createMediaTypes() = 0;

  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }

  int m_refCount;
  int m_id;
  MediaTypeList m_mediaTypes;
};

typedef std::vector<scoped_refptr<CTrack>> TrackList;

class CAudioTrack : public CTrack {
 public:
  explicit CAudioTrack(int id);
  ~CAudioTrack() override;

  int getType() override { return 2; }
  void createMediaTypes() override;

  void setCodecId(const std::string& id) { m_codecId = id; }
  // Copies `size` bytes (a negative size is refused and leaves the buffer
  // as it was); the read cursor is at 0 afterwards.
  void setCodecPrivate(const void* data, int size);

  // The wave-format fields; 16-bit members of WAVEFORMATEX take the low bits.
  int m_sampleRate;
  int m_channels;
  int m_bitsPerSample;
  int m_avgBytesPerSec;
  int m_blockAlign;
  std::string m_codecId;
  // The media subtype; GUID_NULL: the wave-format subtype of m_formatTag.
  GUID m_subtype;
  int m_formatTag;
  SemiRawBuffer<signed char> m_codecPrivate;

 protected:
  // The WAVEFORMATEX of the fields with the tag, cbSize 0.
  WAVEFORMATEX makeWaveFormat(WORD formatTag) const;
  // The audio type every mapping starts from: WAVEFORMATEX of the fields.
  // NULL when its format block cannot be allocated.
  boost::shared_ptr<CMediaType> makeBaseType();
  // The mappings, selected by the codec id; each appends one or two types.
  void appendFlacTypes(const boost::shared_ptr<CMediaType>& base);
  void appendRealType(const boost::shared_ptr<CMediaType>& base);
  void appendDefaultType(const boost::shared_ptr<CMediaType>& base);
  void appendXiphVorbisTypes(const boost::shared_ptr<CMediaType>& base);
  void appendOggVorbisTypes(const boost::shared_ptr<CMediaType>& base);
  // Appends the MEDIASUBTYPE_Vorbis2 type for three headers of `sizes`
  // whose bytes `fill` writes from the block's offset 24.
  template <class Fill>
  void appendVorbis2Type(const CMediaType& base, const DWORD sizes[3],
                         Fill fill);
  // Turns `base` into the MEDIASUBTYPE_Vorbis type and appends it.
  void appendVorbisType(const boost::shared_ptr<CMediaType>& base);
};
