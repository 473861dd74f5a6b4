// The APE container: decodes inside the splitter through the codec
// library's decompressor over the host's byte stream, and hands out one
// track of PCM in the file's own format as packets of 1024 sample frames,
// timed by their first sample frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"
#include "platform/ape/ape_decompress.h"
#include "splitters/ape/ape_stream_source.h"

class CApeContainer : public CMediaContainer {
 public:
  // Holds references on the input's reader and byte stream.
  explicit CApeContainer(const ContainerInput& input);
  ~CApeContainer() override;

  // False without a byte stream, for a stream of more than 2 GiB - 1
  // bytes, or one the decompressor refuses.
  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override { return false; }
  // Positions the decoder at the sample frame that holds `time`; false for
  // a time outside 0 to the length.
  bool seek(REFERENCE_TIME time) override;
  // One packet of up to 1024 sample frames; false at the end of the audio,
  // or after 1000 failed reads in a row.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // The stream's average bitrate in bits per second; 1 before open.
  int getBitrate() const;
  CAudioTrack* track() const { return m_track.get(); }

  static constexpr int kBlocksPerPacket = 1024;
  static constexpr int kMaxAttempts = 1000;

 private:
  REFERENCE_TIME timeOfBlock(int64_t block) const;

  CComPtr<IAsyncReader> m_reader;
  CComPtr<ISourceByteStream> m_stream;
  std::unique_ptr<CApeStreamSource> m_source;
  std::unique_ptr<IAPEDecompress> m_decompressor;  // reads through m_source
  scoped_refptr<CAudioTrack> m_track;
  std::vector<char> m_buffer;  // one packet's PCM
  int64_t m_totalBlocks = 0;
  int m_blockAlign = 0;
  int m_sampleRate = 0;
  REFERENCE_TIME m_totalTime = 0;
};
