// The FLAC stream encoder.
#include "encoders/flac/flac_stream_encoder.h"

#include <cstdint>
#include <new>
#include <string>

#include "framework/wide_to_ansi.h"

namespace {

// Encodes PCM to FLAC through libFLAC, whose output reaches the host's sink in write_callback.
// Settings and tags must come before Start, which configures the library, attaches the sink and
// opens the stream. Encode accepts any byte count: whole frames are widened in m_samples and
// encoded, and a trailing part of a frame waits in m_pendingFrame for the next call. Finish closes
// the stream and also reports an earlier failure.
const int kMaxChannels = 8;

}  // namespace

CFlacStreamEncoderHelper::~CFlacStreamEncoderHelper() {}

::FLAC__StreamEncoderWriteStatus CFlacStreamEncoderHelper::write_callback(const FLAC__byte buffer[],
                                                                         size_t bytes, uint32_t,
                                                                         uint32_t) {
  // The sink counts in 32 bits, so a larger block is refused rather than cut short. The fatal
  // status puts the library in an error state, which Finish looks for.
  if (m_sink && bytes <= 0xFFFFFFFFu && m_sink->Write(buffer, static_cast<ULONG>(bytes)) == 0)
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

CUnknown* CALLBACK CFlacStreamEncoder::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CFlacStreamEncoder* encoder = nullptr;
  try {
    encoder = new CFlacStreamEncoder();
  } catch (const std::bad_alloc&) {
    encoder = nullptr;
  }
  if (!encoder && phr) *phr = E_OUTOFMEMORY;
  return encoder;
}

CFlacStreamEncoder::CFlacStreamEncoder()
    : CUnknown(L"FlacEncoder", nullptr),
      m_tags(wideToUtf8),
      m_totalSamplesEstimate(0),
      m_samplesAccepted(0),
      m_open(false),
      m_started(false) {
  setClassicDefaults();
}

// Finishing here, while m_helper is still whole, lets the last writes reach its write_callback;
// the call does nothing when no stream is open.
CFlacStreamEncoder::~CFlacStreamEncoder() { m_helper.finish(); }

void CFlacStreamEncoder::setClassicDefaults() {
  // Later libraries start from a numbered level; this keeps the stream the
  // same whatever the library's version. A block size of 0 lets the library
  // pick 1152 samples for fixed predictors.
  m_helper.set_blocksize(0);
  m_helper.set_max_lpc_order(0);
  m_helper.set_qlp_coeff_precision(0);
  m_helper.set_do_qlp_coeff_prec_search(false);
  m_helper.set_do_escape_coding(false);
  m_helper.set_do_exhaustive_model_search(false);
  m_helper.set_do_mid_side_stereo(false);
  m_helper.set_loose_mid_side_stereo(false);
  m_helper.set_min_residual_partition_order(0);
  m_helper.set_max_residual_partition_order(0);
  m_helper.set_rice_parameter_search_dist(0);
  m_helper.set_apodization("tukey(0.5)");
  m_helper.set_verify(false);
}

STDMETHODIMP CFlacStreamEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IEncoder)) return GetInterface(static_cast<IEncoder*>(this), ppv);
  if (IsEqualIID(riid, IID_IFlacStreamEncoder))
    return GetInterface(static_cast<IFlacStreamEncoder*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- settings ---

STDMETHODIMP_(int) CFlacStreamEncoder::SetTotalSamplesEstimate(int samples) {
  if (m_totalSamplesEstimate != 0 || samples < 0) return -1;
  if (!m_helper.set_total_samples_estimate(static_cast<FLAC__uint64>(samples))) return -1;
  // Stored only once the library has taken it, so the limit in checkTotalSamples matches the total
  // in STREAMINFO.
  m_totalSamplesEstimate = samples;
  return 0;
}

STDMETHODIMP_(int) CFlacStreamEncoder::SetCompressionLevel(int level) {
  // The library expands a level into several settings, among them mid-side stereo, LPC order and
  // partition orders, so this replaces those made by setClassicDefaults.
  return m_helper.set_compression_level(static_cast<uint32_t>(level)) ? 0 : -1;
}

STDMETHODIMP_(int) CFlacStreamEncoder::SetVerify(BOOL verify) {
  return m_helper.set_verify((verify & 0xFF) != 0) ? 0 : -1;
}

// --- tags ---

STDMETHODIMP_(int) CFlacStreamEncoder::SetTitle(const wchar_t* value) {
  return SetTag(L"Title", value);
}

STDMETHODIMP_(int) CFlacStreamEncoder::SetArtist(const wchar_t* value) {
  return SetTag(L"Artist", value);
}

STDMETHODIMP_(int) CFlacStreamEncoder::SetAlbum(const wchar_t* value) {
  return SetTag(L"Album", value);
}

STDMETHODIMP_(int) CFlacStreamEncoder::SetTag(const wchar_t* name, const wchar_t* value) {
  // Only stored here; buildVorbisComment reads the list during Start, so a tag set later does not
  // reach the stream although 0 is returned.
  m_tags.set(name, value);
  return 0;
}

// --- the stream ---

int CFlacStreamEncoder::buildVorbisComment() {
  for (int i = 0; i < m_tags.size(); ++i) {
    const CTagList::Pair pair = m_tags.getAt(i);
    // The length is in UTF-8 bytes, not characters: "é" counts as 2.
    FLAC::Metadata::VorbisComment::Entry entry(pair.first.c_str(), pair.second.c_str(),
                                               static_cast<unsigned>(pair.second.size()));
    if (!entry.is_valid() || !m_vorbisComment.append_comment(entry)) return -1;
  }
  // The library keeps pointers to the blocks until the stream ends, which is why the comment block
  // is a member and not a local.
  FLAC::Metadata::Prototype* blocks[1] = {&m_vorbisComment};
  return m_helper.set_metadata(blocks, 1) ? 0 : -1;
}

STDMETHODIMP_(int) CFlacStreamEncoder::Start(ISinkByteStream* sink, const WAVEFORMATEX* format) {
  if (!sink || !format) return -1;
  if (m_started) return -1;
  // Set before the format checks, so a refused format uses up the object too: a second Start with
  // a good format still returns -1.
  m_started = true;
  // Whole bytes of 8 to 24 bits: wider samples and other widths are not
  // laid out as the loader and the format expect.
  const int bits = format->wBitsPerSample;
  if (bits % 8 != 0 || bits < 8 || bits > 24) return -1;
  if (format->nChannels < 1 || format->nChannels > kMaxChannels) return -1;
  bool taken = m_helper.set_channels(format->nChannels);
  taken &= m_helper.set_sample_rate(format->nSamplesPerSec);
  taken &= m_helper.set_bits_per_sample(static_cast<uint32_t>(bits));
  if (!taken) return -1;
  if (buildVorbisComment() != 0) return -1;
  // Must precede init, which already writes the stream marker and the metadata through
  // write_callback.
  m_helper.m_sink = sink;
  if (m_helper.init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    m_helper.m_sink = nullptr;
    return -1;
  }
  // One sample for every channel: 24-bit stereo gives 24 * 2 / 8 = 6 bytes.
  const int frameBytes =
      static_cast<int>(m_helper.get_bits_per_sample() * m_helper.get_channels() / 8);
  if (m_pendingFrame.resize(frameBytes) != 0) {
    m_helper.m_sink = nullptr;
    return -1;
  }
  m_open = true;
  return 0;
}

bool CFlacStreamEncoder::checkTotalSamples(int frames) {
  // Without a declared total nothing is counted, so the int counter cannot overflow on a long
  // stream.
  if (m_totalSamplesEstimate == 0) return true;
  // Added in 64 bits so the sum cannot wrap. Reaching the total exactly is allowed: with 1000
  // declared and 990 accepted, 10 frames pass, while 11 are refused and leave the count unchanged.
  if (static_cast<int64_t>(m_samplesAccepted) + frames > m_totalSamplesEstimate) return false;
  m_samplesAccepted += frames;
  return true;
}

bool CFlacStreamEncoder::encodeFrames(const BYTE* pcm, int frames) {
  // Counts single samples, 200 for 100 stereo frames, whereas process_interleaved below takes the
  // number of frames.
  const int count = static_cast<int>(m_helper.get_channels()) * frames;
  if (!m_samples.reserve(count)) return false;
  if (!m_samples.load(static_cast<int>(m_helper.get_bits_per_sample() / 8), pcm, count))
    return false;
  return m_helper.process_interleaved(reinterpret_cast<const FLAC__int32*>(m_samples.m_data),
                                      static_cast<uint32_t>(frames));
}

// With 4-byte frames, a first call of 10 bytes encodes 2 frames and keeps 2 bytes. A next call of
// 7 bytes uses 2 to complete the kept frame, encodes 1 more from the remaining 5 and keeps 1.
STDMETHODIMP_(int) CFlacStreamEncoder::Encode(BYTE* pcm, int bytes) {
  if (!m_open) return -1;
  if (bytes < 0 || (bytes > 0 && !pcm)) return -1;
  // Relies on the capacity being the frameBytes Start passed to resize, at least 1 after its
  // format checks, so the divisions below are never by zero.
  const int frame = m_pendingFrame.m_capacity;
  if (m_pendingFrame.m_fill == 0) {
    const int frames = bytes / frame;
    // Checked before encoding, so a refused call hands nothing to the library.
    if (!checkTotalSamples(frames)) return -2;
    if (frames > 0 && !encodeFrames(pcm, frames)) return -1;
    m_pendingFrame.append(bytes % frame, pcm + static_cast<int64_t>(frames) * frame);
    return 0;
  }
  const int need = frame - m_pendingFrame.m_fill;
  if (bytes < need) {
    m_pendingFrame.append(bytes, pcm);
    return 0;
  }
  m_pendingFrame.append(need, pcm);
  if (!checkTotalSamples(1)) return -2;
  if (!encodeFrames(reinterpret_cast<const BYTE*>(m_pendingFrame.m_data), 1)) return -1;
  // Emptied before the leftover bytes are appended below, so that they start at the front of the
  // buffer.
  m_pendingFrame.m_fill = 0;
  const int rest = bytes - need;
  const int frames = rest / frame;
  if (!checkTotalSamples(frames)) return -2;
  if (frames > 0 && !encodeFrames(pcm + need, frames)) return -1;
  m_pendingFrame.append(rest % frame, pcm + need + static_cast<int64_t>(frames) * frame);
  return 0;
}

STDMETHODIMP_(int) CFlacStreamEncoder::Finish() {
  // The library's finish answers true after a refused write too: a stream
  // that failed before is reported here.
  const bool failed = m_open && m_helper.get_state() != FLAC__STREAM_ENCODER_OK;
  m_open = false;
  // Bytes that never made up a whole frame are dropped, not padded.
  m_pendingFrame.m_fill = 0;
  // Writes out the last, possibly short block and resets the library's state, so the state had to
  // be read before this call.
  const bool finished = m_helper.finish();
  return finished && !failed ? 0 : -1;
}
