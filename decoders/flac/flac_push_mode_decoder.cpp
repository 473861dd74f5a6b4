// The push-mode FLAC decoder over libFLAC.
#include "decoders/flac/flac_push_mode_decoder.h"

#include <cstdint>

#include "framework/sample_converters.h"

namespace {

// Lets libFLAC, which pulls its input through callbacks, work on bytes that are pushed to it.
// decodeOne lends the caller's buffer to the object for a single process_single call; during it,
// read_callback empties m_queue and write_callback fills the buffer. The result travels back
// through m_outWritten and m_frameWritten. When no frame comes out, restart empties the queue and
// flushes the library, so each sample begins on clean ground.
const int kMaxChannels = 8;

// Interleaves `count` samples of every plane, shifted up by `shift`; 8-bit
// samples become unsigned.
template <typename Sample>
void interleave(const FLAC__int32* const planes[], int channels, int shift, int count,
                Sample* out) {
  // Signed 8-bit values move up by 128: -128 becomes 0, 0 becomes 128 and 127 becomes 255. Working
  // in uint32_t keeps the left shift of negative samples well defined.
  const uint32_t bias = sizeof(Sample) == 1 ? 128u : 0u;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c)
      *out++ = static_cast<Sample>((static_cast<uint32_t>(planes[c][i]) << shift) + bias);
}

}  // namespace

FlacOutputLayout flacOutputLayout(int bitsPerSample) {
  FlacOutputLayout layout;
  if (bitsPerSample == 8) {
    layout.bytes = 1;
  } else if (bitsPerSample > 8 && bitsPerSample <= 16) {
    layout.bytes = 2;
    // A 12-bit stream is shifted by 4, so its largest sample 0x7FF becomes 0x7FF0 and fills the
    // 16-bit range.
    layout.shift = 16 - bitsPerSample;
  }
  return layout;
}

CFlacPushModeDecoder::CFlacPushModeDecoder() {}

CFlacPushModeDecoder::~CFlacPushModeDecoder() {}

void CFlacPushModeDecoder::setExpectedFormat(int channels, int bitsPerSample) {
  m_expectedChannels = channels;
  m_expectedBits = bitsPerSample;
}

bool CFlacPushModeDecoder::initFromCodecPrivate(const BYTE* bytes, int count) {
  if (!bytes || count < 0) return false;
  const ::FLAC__StreamDecoderInitStatus status = init();
  // The library object outlives a connection, so a later call finds it initialized already; that
  // answer counts as success.
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK &&
      status != FLAC__STREAM_DECODER_INIT_STATUS_ALREADY_INITIALIZED)
    return false;
  m_queue.clear();
  // The queue may take fewer bytes than offered, and a cut-off header must not be parsed.
  if (m_queue.push(bytes, count) != count) return false;
  return process_until_end_of_metadata();
}

bool CFlacPushModeDecoder::decodeOne(BYTE* out, int size, int* written) {
  m_outBuffer = out;
  m_outSize = size;
  m_outWritten = 0;
  // This must be cleared on each call, or a frame from the previous call would pass for a new one.
  m_frameWritten = false;
  const bool processed = process_single();
  *written = m_outWritten;
  // The caller's buffer is only borrowed. With the pointer null, write_callback refuses any frame
  // that arrives outside this call.
  m_outBuffer = nullptr;
  m_outSize = 0;
  m_outWritten = 0;
  // process_single can succeed without having produced a frame, so its result alone is not enough.
  if (processed && m_frameWritten &&
      get_state() != FLAC__STREAM_DECODER_ABORTED)
    return true;
  // A frame that failed leaves the library inside it, or aborted: back to
  // searching for the next frame, which the next sample brings.
  *written = 0;
  restart();
  return false;
}

void CFlacPushModeDecoder::restart() {
  // The old bytes go first; otherwise the flushed library would look for its next frame in data
  // from before the break.
  m_queue.clear();
  flush();
}

::FLAC__StreamDecoderReadStatus CFlacPushModeDecoder::read_callback(FLAC__byte buffer[],
                                                                   size_t* bytes) {
  if (!bytes || *bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  // An empty queue cannot wait for more input within the call, so decoding is aborted. The flush
  // in restart brings the library out of that state.
  if (m_queue.size() == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  const int asked = *bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*bytes);
  // Handing over less than was asked is allowed; *bytes reports the real count.
  const int copied = m_queue.read(buffer, asked < m_queue.size() ? asked : m_queue.size());
  *bytes = copied > 0 ? static_cast<size_t>(copied) : 0;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

::FLAC__StreamDecoderSeekStatus CFlacPushModeDecoder::seek_callback(FLAC__uint64) {
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

::FLAC__StreamDecoderTellStatus CFlacPushModeDecoder::tell_callback(FLAC__uint64*) {
  return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
}

::FLAC__StreamDecoderLengthStatus CFlacPushModeDecoder::length_callback(FLAC__uint64*) {
  return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
}

// The queue running dry between samples is not the end of the stream; read_callback reports the
// lack of data instead.
bool CFlacPushModeDecoder::eof_callback() { return false; }

::FLAC__StreamDecoderWriteStatus CFlacPushModeDecoder::write_callback(
    const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
  const int bits = static_cast<int>(frame->header.bits_per_sample);
  const int channels = static_cast<int>(frame->header.channels);
  const int count = static_cast<int>(frame->header.blocksize);
  const FlacOutputLayout layout = flacOutputLayout(bits);
  // Zero bytes per sample marks a width that has no output layout, such as 24 bits.
  if (layout.bytes == 0 || channels < 1 || channels > kMaxChannels)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  if ((m_expectedChannels && channels != m_expectedChannels) ||
      (m_expectedBits && bits != m_expectedBits))
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // The size is computed in 64 bits and compared with the room before a single sample is written:
  // 4096 samples of 16-bit stereo need 16384 bytes.
  const int64_t bytes = static_cast<int64_t>(count) * channels * layout.bytes;
  if (!m_outBuffer || bytes > m_outSize) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

  // The packers cover mono and stereo at full width. Shifted samples and more than two channels go
  // through interleave.
  if (layout.shift == 0 && channels <= 2) {
    if (layout.bytes == 1)
      packPlanarTo8(buffer, channels, m_outBuffer, count);
    else
      packPlanarTo16(buffer, channels, reinterpret_cast<int16_t*>(m_outBuffer), count);
  } else if (layout.bytes == 1) {
    interleave(buffer, channels, layout.shift, count, m_outBuffer);
  } else {
    interleave(buffer, channels, layout.shift, count, reinterpret_cast<int16_t*>(m_outBuffer));
  }
  m_outWritten = static_cast<int>(bytes);
  m_frameWritten = true;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The report itself is not kept; decodeOne judges the outcome by the return value, m_frameWritten
// and the decoder state.
void CFlacPushModeDecoder::error_callback(::FLAC__StreamDecoderErrorStatus) {}
