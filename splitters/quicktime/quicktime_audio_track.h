// The MP4/QuickTime audio track: one media type per format its codec
// descriptions gave, each with its own codec-private bytes.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "framework/semi_raw_buffer.h"
#include "framework/track.h"

class CQuickTimeAudioTrack : public CAudioTrack {
 public:
  // The largest codec-private blob a WAVEFORMATEX can count (cbSize is 16
  // bits, behind its 18 bytes).
  static constexpr int kMaxCodecPrivateSize = 0xFFFF - 18;

  // `id` is the track id of the file's track header.
  explicit CQuickTimeAudioTrack(int id);
  ~CQuickTimeAudioTrack() override;

  // Appends a format with its blob: `size` bytes copied from `data`
  // (zeros when it is NULL). A blob over kMaxCodecPrivateSize, or one that
  // cannot be allocated, is kept empty.
  void addFormat(int format, const void* data, int size);
  // Appends a blob alone (the format goes to m_formats beside it).
  void addCodecPrivate(const void* data, int size);
  // One type per format, in order: MEDIATYPE_Audio, the FOURCCMap of the
  // format, FORMAT_WaveFormatEx over the track's fields followed by the
  // blob (the blob itself is the whole block for MPEG-1 audio, 0x0050).
  void createMediaTypes() override;

  // A 16-bit wave-format tag, or a four-character code in its
  // little-endian DirectShow form (a value above 0xFFFF).
  std::vector<int> m_formats;
  // Entry i belongs to m_formats entry i.
  std::vector<boost::shared_ptr<SemiRawBuffer<signed char>>> m_codecPrivates;
};
