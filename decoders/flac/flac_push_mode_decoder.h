// libFLAC's stream decoder fed in push mode: the caller queues the bytes of
// one input sample, then asks for exactly one frame, which the write
// callback packs straight into the caller's output buffer.
#pragma once

#include <FLAC++/decoder.h>

#include "framework/chunk_queue.h"
#include "platform/win32.h"

// The interleaved PCM a stream's frames become: samples of `bytes` bytes
// (0: the frames give no audio) holding the stream's bits shifted up by
// `shift`, 8-bit samples unsigned.
struct FlacOutputLayout {
  int bytes = 0;
  int shift = 0;
};
// 8 bits: 8-bit samples; 9 to 16 bits: 16-bit samples, the stream's bits at
// the top; other widths: no audio.
FlacOutputLayout flacOutputLayout(int bitsPerSample);

// Runs on the thread that calls Receive (frames) or connects (metadata),
// never on two at once; takes no lock.
class CFlacPushModeDecoder : public FLAC::Decoder::Stream {
 public:
  CFlacPushModeDecoder();
  ~CFlacPushModeDecoder() override;

  // (Re)starts the library on "fLaC" and STREAMINFO: init the first time,
  // then the queue is loaded with the bytes and the metadata is read.
  bool initFromCodecPrivate(const BYTE* bytes, int count);
  // The layout the connection announced: frames of other channel counts
  // or widths are refused (0: any).
  void setExpectedFormat(int channels, int bitsPerSample);
  // Drops what is queued and brings the library back to searching for a
  // frame, forgetting the last frame it decoded.
  void restart();
  // Decodes one frame from the queued bytes into `out` (room for `size`
  // bytes); *written is the PCM written. False when no frame came out: the
  // library is then brought back to a frame boundary, with what was queued
  // dropped.
  bool decodeOne(BYTE* out, int size, int* written);

  CChunkQueue m_queue;
  BYTE* m_outBuffer = nullptr;
  int m_outSize = 0;
  int m_outWritten = 0;

 protected:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
  ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override;
  ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override;
  ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) override;
  bool eof_callback() override;
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override;
  void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

 private:
  int m_expectedChannels = 0;
  int m_expectedBits = 0;
  // The write callback filled the buffer during the current call.
  bool m_frameWritten = false;
};
