// The MP4/QuickTime container: the file parsed by the ISO media file reader
// through the splitter's byte stream, one track per audio track with a
// usable codec description, one packet per sample with times from the
// sample tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "platform/com_ptr.h"
#include "platform/dshow/strmif.h"
#include "platform/isobmff/ap4_file.h"
#include "splitters/quicktime/quicktime_audio_track.h"
#include "splitters/quicktime/quicktime_byte_stream.h"

// Used on one thread at a time: open and getTracks on the connecting
// thread, seek and readNextPackets on the demuxing thread.
class CQuickTimeContainer : public CMediaContainer {
 public:
  // Holds a reference on the reader.
  explicit CQuickTimeContainer(IAsyncReader* reader);
  // Over the input's reader alone: the byte stream and the download
  // interface are not used.
  explicit CQuickTimeContainer(const ContainerInput& input) : CQuickTimeContainer(input.reader.get()) {}
  // The parsed file goes before the byte stream its tracks read through.
  ~CQuickTimeContainer() override;

  // Parses the file; false without an 'ftyp' ahead of a whole 'moov'.
  bool open() override;
  // The accepted audio tracks, each with stream id = its place + 1. Drops
  // tracks without samples, without a time scale or without a format.
  // False only without a movie.
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return true; }
  // Bypasses the pre-read queue, which this container never fills.
  bool readPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;
  // Every track goes to the sync sample at or before the sample that holds
  // the time; a track that ends before it stays ended.
  bool seek(REFERENCE_TIME t) override;
  // At most one packet per track that still has samples; an empty list at
  // the end of every track. Always true.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // The track format readers: each may add formats to the track and set
  // its fields. True when the track may be kept for what it found.
  bool readEsDescriptorFormat(AP4_Track* track, CQuickTimeAudioTrack* audioTrack);
  bool readSampleEntryFormat(AP4_Track* track, CQuickTimeAudioTrack* audioTrack);

  CQuickTimeByteStream* byteStream() const { return m_byteStream; }

  // The track ids of the accepted tracks, in stream order.
  std::vector<uint32_t> m_trackIds;
  // The next sample of each, 0-based.
  std::vector<uint32_t> m_nextSamples;

 private:
  void releaseFile();
  // The movie header's duration counts what the edit lists present; the
  // packets, whose times ignore the edits, may run past it (an AAC track's
  // priming): the duration reaches to the end of the track's last packet,
  // so that the splitter does not stop before it.
  void extendDuration(AP4_Track* track);

  CComPtr<IAsyncReader> m_reader;
  CQuickTimeByteStream* m_byteStream = nullptr;
  std::unique_ptr<AP4_File> m_file;
  // The reader's tracks behind m_trackIds (two tracks may share an id).
  std::vector<AP4_Track*> m_tracks;
};

// Reads the MPEG audio frame header at the start of a sample (after any
// junk) through the container's byte stream, and adds the 0x0050 or 0x0055
// format it describes to the track with the track's average byte rate.
// False when no valid header is found.
bool parseMpegAudioHeader(CQuickTimeContainer* container, uint64_t offset, uint32_t size,
                          CQuickTimeAudioTrack* audioTrack);
