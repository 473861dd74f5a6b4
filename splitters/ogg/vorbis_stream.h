// The Vorbis bitstream of an Ogg file: the identification header fills its
// track, the three headers become the track's codec private data, the setup
// header tells which modes use long blocks, and every audio packet's
// duration follows from the block sizes (Vorbis I). Nothing is decoded.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "framework/chunk_queue.h"
#include "framework/track.h"
#include "splitters/ogg/ogg_stream.h"

// A bit cursor over one packet, bits numbered least significant first (bit
// k is bit k % 8 of byte k / 8). The user moves the position.
class CVorbisBitReader {
 public:
  CVorbisBitReader(const uint8_t* data, size_t length)
      : m_data(data), m_bits(static_cast<int64_t>(length) * 8) {}

  // n >= 0: the n bits from the position up (the first least significant);
  // n < 0: the |n| bits below the position (the lowest least significant).
  // 0 when they do not lie within the packet. |n| is at most 32.
  uint32_t read(int n) const;

  int64_t bits() const { return m_bits; }

  int64_t m_position = 0;

 private:
  const uint8_t* m_data;
  int64_t m_bits;
};

class CVorbisStream : public COggStream {
 public:
  // The identification header: type 1, "vorbis", then the fields up to
  // the block sizes at offset 28.
  static constexpr int kIdentificationSize = 29;

  // A stream for the identification header `packet` (its whole first
  // packet, type byte included), filling `track`; NULL when the header is
  // too short or gives no channels or no sample rate.
  static CVorbisStream* create(const uint8_t* packet, size_t length, CAudioTrack* track);

  int makePacket(MediaPacketPtr* packet, const signed char* data, int length, int streamId,
                 int64_t* samples) override;
  // granule x 10,000,000 / rate, truncated toward zero, held to the 64-bit
  // range.
  REFERENCE_TIME granuleToTime(int64_t granule) override;
  // Takes the packets of the page as headers until it has three.
  int processPage(const COggPage& page) override;
  bool isReady() override;
  void setupTrack(CAudioTrack* track) override;

  void setHeaderDelivery(bool deliver) override { m_deliverHeaders = deliver; }

  // The block flag of every mode, from the end of a setup header.
  static std::vector<bool> parseModes(const uint8_t* packet, size_t length);

  uint32_t sampleRate() const { return m_sampleRate; }
  uint32_t blockSize(int which) const { return which ? m_blockSize1 : m_blockSize0; }
  const std::vector<bool>& modeBlockFlags() const { return m_modeBlockFlags; }

 protected:
  // After a seek the decoder starts afresh: its first packet yields nothing.
  void onReset() override { m_previousBlockSize = 0; }

 private:
  CVorbisStream() = default;

  // Each header as a 32-bit little-endian length and its bytes.
  CChunkQueue m_headerStore;
  std::list<MediaPacketPtr> m_headerPackets;
  uint32_t m_sampleRate = 0;
  uint32_t m_blockSize0 = 0;
  uint32_t m_blockSize1 = 0;
  uint32_t m_previousBlockSize = 0;
  std::vector<bool> m_modeBlockFlags;
  bool m_deliverHeaders = true;
};
