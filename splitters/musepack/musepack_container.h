// The Musepack container: libmpcdec demuxes and decodes SV7 and SV8 streams
// read through the upstream reader, and each decoded frame becomes one
// packet of interleaved 16-bit PCM.
#pragma once

#include <mpc/mpcdec.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/container_input.h"
#include "framework/media_container.h"

// libmpcdec's reader callbacks over IAsyncReader::SyncRead. The callbacks
// take 32-bit offsets, so the container refuses sources they cannot
// address.
class CMusepackStream : public mpc_reader {
 public:
  // Takes a reference on the reader.
  explicit CMusepackStream(IAsyncReader* reader);
  virtual ~CMusepackStream();
  CMusepackStream(const CMusepackStream&) = delete;
  CMusepackStream& operator=(const CMusepackStream&) = delete;

  CComPtr<IAsyncReader> m_reader;
  int64_t m_position = 0;
  int64_t m_length = 0;
  // Set when a read inside the file failed or came short: libmpcdec goes
  // on over bytes it never received.
  bool m_readFailed = false;

 private:
  static CMusepackStream* self(mpc_reader* reader) { return static_cast<CMusepackStream*>(reader); }
  static mpc_int32_t readCallback(mpc_reader* reader, void* buffer, mpc_int32_t size);
  static mpc_bool_t seekCallback(mpc_reader* reader, mpc_int32_t offset);
  static mpc_int32_t tellCallback(mpc_reader* reader);
  static mpc_int32_t sizeCallback(mpc_reader* reader);
  static mpc_bool_t canSeekCallback(mpc_reader* reader);
};

// One PCM type: the 18-byte WAVEFORMATEX of its fields.
class CMusepackTrack : public CAudioTrack {
 public:
  explicit CMusepackTrack(int id) : CAudioTrack(id) {}
  void createMediaTypes() override;
};

class CMusepackContainer : public CMediaContainer {
 public:
  // The largest source the reader callbacks can address.
  static constexpr int64_t kMaxLength = 0x7FFFFFFF;

  explicit CMusepackContainer(const ContainerInput& input);
  ~CMusepackContainer() override;

  // False when the source is longer than kMaxLength or libmpcdec cannot
  // open the stream.
  bool open() override;
  bool getTracks(std::vector<scoped_refptr<CTrack>>& tracks) override;
  bool prepareSeeking() override;
  // Never pre-reads: the next packet starts at `t`.
  bool readPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override {
    return readNextPackets(packets);
  }
  bool seek(REFERENCE_TIME t) override;
  // One decoded frame; true with none at the end of the stream.
  bool readNextPackets(std::list<boost::intrusive_ptr<CMediaPacket>>& packets) override;

  // Float samples to 16 bits: clamped to [-1, 1], scaled by 32,767 and
  // truncated toward zero.
  static void convertSamples(const float* in, int64_t count, int16_t* out);

 private:
  static bool hasUnusableSeekTable(IAsyncReader* reader, int64_t length);
  // Whether a seek to `t` lands on an SV7 frame the file's bytes cannot
  // hold (see seek).
  bool seeksPastTheData(REFERENCE_TIME t) const;

  CComPtr<IAsyncReader> m_reader;
  std::unique_ptr<CMusepackStream> m_stream;
  mpc_demux* m_demux = nullptr;
  mpc_streaminfo m_info = {};
  REFERENCE_TIME m_clock = 0;
  std::vector<MPC_SAMPLE_FORMAT> m_sampleBuffer;
  mpc_frame_info m_frame = {};
};
