// The MP3 stream encoder.
#include "encoders/mp3/lame_stream_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "framework/wide_to_ansi.h"

namespace {

// Library calls are cut at this many frames, which bounds the sample and
// output buffers however much one Encode call brings.
const int kMaxFramesPerCall = 1 << 20;
// The library's worst case for one call's output: 1.25 bytes per sample
// (per channel) and 7200 bytes.
const int kOutputReserve = 7200;

// Rounds the quarter up, so the result is never below 1.25 times the frames: 1152 frames give 1152
// + 288 + 7200 = 8640 bytes, and the largest call of 1048576 frames gives 1317920.
int outputBytesFor(int frames) { return frames + (frames + 3) / 4 + kOutputReserve; }

std::string narrowTag(const wchar_t* text) { return wideToAnsi(text); }

// Two signed samples combined by the screen rule on their magnitudes:
// like-signed samples give a + b - a*b / full scale (full scale being the
// range's end on their side), opposite signs simply add. Silence stays
// silence, a sample mixed with silence is unchanged, and the result stays in
// min..max.
template <int Min, int Max>
int mixSigned(int a, int b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  int64_t product = static_cast<int64_t>(a) * b;
  if (a > 0 && b > 0) {
    // With 8-bit samples 64 and 64 the sum is 128 and the product 4096; 4096 / 127 = 32 is taken
    // off and 96 remains. Two negative samples have a positive product too, so there the
    // correction is added: -64 and -64 give -128 + 32 = -96.
    sum -= product / Max;
  } else if (a < 0 && b < 0) {
    sum += product / -static_cast<int64_t>(Min);
  }
  return static_cast<int>(std::min<int64_t>(Max, std::max<int64_t>(Min, sum)));
}

// Samples are centred on zero for mixing: byte 0 reads as -128, 128 as 0 and 255 as 127, and write
// adds the 128 back. A value given to write must lie in -128..127, which mixSigned ensures.
struct Unsigned8 {
  static const int kBytes = 1;
  static int read(const BYTE* p) { return p[0] - 128; }
  static void write(BYTE* p, int v) { p[0] = static_cast<BYTE>(v + 128); }
  static int mix(int a, int b) { return mixSigned<-128, 127>(a, b); }
};

// The bytes are joined low byte first, so neither the host's byte order nor the alignment of the
// PCM matters. The cast to int16_t restores the sign: FF FF reads as 65535 and becomes -1.
struct Signed16 {
  static const int kBytes = 2;
  static int read(const BYTE* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
  static void write(BYTE* p, int v) {
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>((v >> 8) & 0xFF);
  }
  static int mix(int a, int b) { return mixSigned<-32768, 32767>(a, b); }
};

// Needs at least two channels, since channels 0 and 1 are read unconditionally. With four channels
// the left becomes 0 mixed with 2 and the right 1 mixed with 3; a further channel is mixed into
// the result so far.
template <class Sample>
void downmixToStereo(const BYTE* src, int channels, int frames, BYTE* dst) {
  const int w = Sample::kBytes;
  for (int f = 0; f < frames; ++f, src += channels * w, dst += 2 * w) {
    int left = Sample::read(src);
    int right = Sample::read(src + w);
    if (channels != 6) {
      for (int k = 2; k < channels; ++k) {
        int value = Sample::read(src + k * w);
        if (k % 2 == 0) {
          left = Sample::mix(left, value);
        } else {
          right = Sample::mix(right, value);
        }
      }
    }
    Sample::write(dst, left);
    Sample::write(dst + w, right);
  }
}

}  // namespace

// The object and the arrays its members allocate can throw std::bad_alloc. It is turned into
// E_OUTOFMEMORY and a null result here, so that it does not cross into the COM caller.
CUnknown* CALLBACK LameStreamEncoder::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  LameStreamEncoder* encoder = nullptr;
  try {
    encoder = new LameStreamEncoder();
  } catch (const std::bad_alloc&) {
    encoder = nullptr;
  }
  if (phr) *phr = encoder ? S_OK : E_OUTOFMEMORY;
  return encoder;
}

// A value of -1 marks a setting the host has not made, which startStream then does not hand to the
// library; for m_bitrate and m_totalSamples 0 plays that part.
LameStreamEncoder::LameStreamEncoder()
    : CUnknown(L"LameEncoder", nullptr),
      m_gfp(nullptr),
      m_sink(nullptr),
      m_tags(narrowTag),
      m_totalSamples(0),
      m_sampleRate(1),
      m_channels(1),
      m_bitrate(0),
      m_bitrateMode(0),
      m_vbrQuality(-1),
      m_preset(-1),
      m_vbrMinKbps(-1),
      m_vbrMaxKbps(-1),
      m_channelMode(-1),
      m_copyright(0),
      m_original(0),
      m_errorProtection(0),
      m_id3v2Size(0),
      m_sourceChannels(0),
      m_bitsPerSample(0),
      m_started(false) {}

LameStreamEncoder::~LameStreamEncoder() {
  if (m_gfp) lame_close(m_gfp);
}

STDMETHODIMP LameStreamEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IEncoder)) return GetInterface(static_cast<IEncoder*>(this), ppv);
  if (IsEqualIID(riid, IID_ILameStreamEncoder))
    return GetInterface(static_cast<ILameStreamEncoder*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- settings ---

STDMETHODIMP_(int) LameStreamEncoder::SetBitrate(int kbps) {
  m_bitrate = kbps;
  return 0;
}

// Modes 0, 1 and 2 select constant, average and variable bitrate. The library's own constant is
// stored, so startStream can compare m_bitrateMode with vbr_abr.
STDMETHODIMP_(int) LameStreamEncoder::SetBitrateMode(int mode) {
  static const int kLibraryModes[] = {vbr_off, vbr_abr, vbr_mtrh};
  if (mode < 0 || mode > 2) return -1;
  m_bitrateMode = kLibraryModes[mode];
  return 0;
}

STDMETHODIMP_(int) LameStreamEncoder::SetVbrQuality(int quality) {
  if (quality < 0 || quality > 9) return -1;
  m_vbrQuality = quality;
  return 0;
}

// Takes only the library's presets in this range; its average-bitrate presets are lower numbers,
// such as ABR_320, and are refused. So is -1, so a preset can be replaced but not withdrawn.
STDMETHODIMP_(int) LameStreamEncoder::SetPreset(int preset) {
  if (preset < R3MIX || preset > MEDIUM_FAST) return -1;
  m_preset = preset;
  return 0;
}

STDMETHODIMP_(int) LameStreamEncoder::SetVbrBitrateRange(int minKbps, int maxKbps) {
  if (minKbps < 0 || maxKbps < 0) return -1;
  m_vbrMinKbps = minKbps;
  m_vbrMaxKbps = maxKbps;
  return 0;
}

STDMETHODIMP_(int) LameStreamEncoder::SetChannelMode(int mode) {
  if (mode != STEREO && mode != JOINT_STEREO && mode != MONO) return -1;
  m_channelMode = mode;
  return 0;
}

// Used once, by startStream: 0 hands nothing over, and -1 states an unknown length.
STDMETHODIMP_(int) LameStreamEncoder::SetTotalSamples(int samples) {
  m_totalSamples = samples;
  return 0;
}

STDMETHODIMP_(void) LameStreamEncoder::SetCopyright(BOOL copyright) {
  m_copyright = static_cast<BYTE>(copyright & 0xFF);
}

STDMETHODIMP_(void) LameStreamEncoder::SetOriginal(BOOL original) {
  m_original = static_cast<BYTE>(original & 0xFF);
}

STDMETHODIMP_(void) LameStreamEncoder::SetErrorProtection(BOOL protect) {
  m_errorProtection = static_cast<BYTE>(protect & 0xFF);
}

STDMETHODIMP_(void) LameStreamEncoder::GetVersion(int* major, int* minor) {
  if (!major || !minor) return;
  lame_version_t version;
  get_lame_version_numerical(&version);
  *major = version.major;
  *minor = version.minor;
}

// --- tags ---

STDMETHODIMP_(int) LameStreamEncoder::SetTitle(const wchar_t* value) {
  return SetTag(L"TIT2", value);
}

STDMETHODIMP_(int) LameStreamEncoder::SetArtist(const wchar_t* value) {
  return SetTag(L"TPE1", value);
}

STDMETHODIMP_(int) LameStreamEncoder::SetAlbum(const wchar_t* value) {
  return SetTag(L"TALB", value);
}

// Tags are collected until Start, which writes them ahead of the MP3 data; one set later is not
// written. A second SetTitle replaces the value and leaves one TIT2 entry.
STDMETHODIMP_(int) LameStreamEncoder::SetTag(const wchar_t* name, const wchar_t* value) {
  m_tags.set(name, value);
  return 0;
}

// --- the stream ---

STDMETHODIMP_(int) LameStreamEncoder::Start(ISinkByteStream* sink, const WAVEFORMATEX* format) {
  if (!sink || !format) return -1;
  if (m_started) return -1;
  m_started = true;
  int result = startStream(sink, format);
  if (result != 0 && m_gfp) {
    // A stream that could not begin takes no PCM.
    lame_close(m_gfp);
    // Encode then answers -1, and Finish answers 0 without touching the sink.
    m_gfp = nullptr;
  }
  return result;
}

// The format is checked before the library handle is made; then come the settings,
// lame_init_params and the tag, in that order. The sink is stored without adding a reference, so
// it must stay alive until Finish has returned.
int LameStreamEncoder::startStream(ISinkByteStream* sink, const WAVEFORMATEX* format) {
  const int nChannels = format->nChannels;
  const int bits = format->wBitsPerSample;
  if (format->nSamplesPerSec == 0 || format->nAvgBytesPerSec == 0 || nChannels == 0) return -1;
  if (format->nSamplesPerSec > INT_MAX) return -1;
  // The library takes 16-bit samples; only 8- and 16-bit input becomes them.
  if (bits != 8 && bits != 16) return -1;

  m_gfp = lame_init();
  if (!m_gfp) return -1;

  m_sourceChannels = 0;
  int channels = nChannels;
  // Six 16-bit channels give a source frame of 6 * 16 / 8 = 12 bytes and a stereo frame of 4. The
  // capacities of the two pending buffers serve as these frame sizes later. For mono and stereo
  // m_sourceChannels stays 0, which makes Encode skip the fold.
  if (nChannels > 2) {
    m_sourceChannels = nChannels;
    channels = 2;
    if (m_pendingSourceFrame.resize(nChannels * bits / 8) != 0) return -1;
  }
  if (m_pendingFrame.resize(channels * bits / 8) != 0) return -1;
  m_sampleRate = static_cast<int>(format->nSamplesPerSec);
  m_channels = channels;
  m_sink = sink;
  m_bitsPerSample = bits;

  // Every setting is handed over; a refusal only marks the result.
  bool failed = false;
  failed |= lame_set_copyright(m_gfp, m_copyright) != 0;
  failed |= lame_set_original(m_gfp, m_original) != 0;
  failed |= lame_set_error_protection(m_gfp, m_errorProtection) != 0;
  // The total as the 32-bit count it is, whatever the width of long: -1 is
  // then the library's unknown total.
  if (m_totalSamples != 0)
    lame_set_num_samples(m_gfp, static_cast<unsigned long>(static_cast<uint32_t>(m_totalSamples)));
  if (m_channelMode != -1) lame_set_mode(m_gfp, static_cast<MPEG_mode>(m_channelMode));
  // A preset takes the place of mode and bitrate, so neither is handed over beside it.
  if (m_preset != -1) {
    lame_set_preset(m_gfp, m_preset);
  } else {
    failed |= lame_set_VBR(m_gfp, static_cast<vbr_mode>(m_bitrateMode)) != 0;
    if (m_bitrate != 0) {
      lame_set_brate(m_gfp, m_bitrate);
      if (m_bitrateMode == vbr_abr) lame_set_VBR_mean_bitrate_kbps(m_gfp, m_bitrate);
    }
  }
  if (m_vbrQuality >= 0) failed |= lame_set_VBR_q(m_gfp, m_vbrQuality) != 0;
  if (m_vbrMinKbps >= 0) lame_set_VBR_min_bitrate_kbps(m_gfp, m_vbrMinKbps);
  if (m_vbrMaxKbps >= 0) lame_set_VBR_max_bitrate_kbps(m_gfp, m_vbrMaxKbps);
  lame_set_num_channels(m_gfp, channels);
  lame_set_in_samplerate(m_gfp, m_sampleRate);
  // Has to follow the setters, because the library works out its configuration from them here, and
  // has to precede any encoding.
  failed |= lame_init_params(m_gfp) != 0;
  // The tag is made once the parameters hold: the library derives the tag's
  // playing time from the total of samples and the sample rate it has set.
  failed |= writeId3v2Tag() != 0;
  return failed ? -1 : 0;
}

// With no tags, or an empty result from the library, m_id3v2Size stays 0 and Finish seeks to the
// very start of the stream.
int LameStreamEncoder::writeId3v2Tag() {
  if (m_tags.size() == 0) return 0;
  id3tag_init(m_gfp);
  // The library writes no tag of its own into the MP3 data: no ID3v2 tag at
  // the start, no ID3v1 tag at the end.
  lame_set_write_id3tag_automatic(m_gfp, 0);
  for (int i = 0; i < m_tags.size(); ++i) {
    CTagList::Pair pair = m_tags.getAt(i);
    // The library expects the frame id and the text joined by an equals sign, as in TIT2=Song.
    std::string text = pair.first + "=" + pair.second;
    if (id3tag_set_fieldvalue(m_gfp, text.c_str()) != 0) return -1;
  }
  // Without a buffer the call only reports the size needed; the second call must then fill exactly
  // that many bytes.
  size_t n = lame_get_id3v2_tag(m_gfp, nullptr, 0);
  if (n == 0) return 0;
  if (n > static_cast<size_t>(INT_MAX) || !m_mp3Buffer.reserve(static_cast<int>(n))) return -1;
  if (lame_get_id3v2_tag(m_gfp, m_mp3Buffer.m_data, n) != n) return -1;
  if (m_sink->Write(m_mp3Buffer.m_data, static_cast<ULONG>(n)) != 0) return -1;
  m_id3v2Size = static_cast<int>(n);
  return 0;
}

// m_gfp is null before Start, after a failed Start and after Finish, and PCM is refused in each
// case. The input may end in the middle of a frame. With more than two channels, downmix redirects
// data and count to the folded bytes.
STDMETHODIMP_(int) LameStreamEncoder::Encode(BYTE* pcm, int bytes) {
  if (!m_gfp) return -1;
  if (!pcm || bytes < 0) return -1;
  const BYTE* data = pcm;
  int count = bytes;
  if (m_sourceChannels != 0 && !downmix(pcm, bytes, &data, &count)) return -1;
  return encodeBytes(data, count) ? 0 : -1;
}

// With six 16-bit channels a source frame is 12 bytes and a folded one 4. If 5 bytes are held and
// 31 arrive, (5 + 31) / 12 = 3 frames are reserved; 7 bytes complete the held frame, the other 24
// are two whole frames, and *outBytes becomes 12.
bool LameStreamEncoder::downmix(const BYTE* pcm, int bytes, const BYTE** out, int* outBytes) {
  CPartialFrameBuffer& pending = m_pendingSourceFrame;
  const int sourceFrame = pending.m_capacity;
  const int foldedFrame = 2 * (m_bitsPerSample / 8);
  const int64_t frames = (static_cast<int64_t>(pending.m_fill) + bytes) / sourceFrame;
  // A folded frame is at most two thirds of a source frame, so this fits.
  if (!m_folded.reserve(static_cast<int>(frames * foldedFrame))) return false;
  void (*fold)(const BYTE*, int, int, BYTE*) =
      m_bitsPerSample == 8 ? downmixToStereo8 : downmixToStereo16;

  BYTE* dst = m_folded.m_data;
  int made = 0;
  if (pending.m_fill > 0) {
    const int take = std::min(bytes, pending.missing());
    pending.append(take, pcm);
    pcm += take;
    bytes -= take;
    if (pending.m_fill == sourceFrame) {
      fold(reinterpret_cast<const BYTE*>(pending.m_data), m_sourceChannels, 1, dst);
      pending.m_fill = 0;
      made = 1;
    }
  }
  const int whole = bytes / sourceFrame;
  if (whole > 0) fold(pcm, m_sourceChannels, whole, dst + static_cast<size_t>(made) * foldedFrame);
  made += whole;
  // Fewer bytes than one source frame remain here. If the held frame is still incomplete, the
  // input was used up above and nothing is appended.
  pending.append(bytes - whole * sourceFrame, pcm + static_cast<size_t>(whole) * sourceFrame);
  *out = m_folded.m_data;
  *outBytes = made * foldedFrame;
  return true;
}

// With 4-byte frames, 3 bytes held and 10 arriving, 1 byte completes the held frame, 8 go on as
// two frames and 1 is kept. Input too short to complete the held frame succeeds without a library
// call.
bool LameStreamEncoder::encodeBytes(const BYTE* pcm, int bytes) {
  CPartialFrameBuffer& pending = m_pendingFrame;
  const int frame = pending.m_capacity;
  if (pending.m_fill > 0) {
    const int need = pending.missing();
    if (bytes < need) {
      pending.append(bytes, pcm);
      return true;
    }
    pending.append(need, pcm);
    if (!encodeFrames(reinterpret_cast<const BYTE*>(pending.m_data), 1)) return false;
    pending.m_fill = 0;
    pcm += need;
    bytes -= need;
  }
  // Also for no whole frame: the library is called and its output written.
  const int frames = bytes / frame;
  if (!encodeFrames(pcm, frames)) return false;
  pending.append(bytes - frames * frame, pcm + static_cast<size_t>(frames) * frame);
  return true;
}

bool LameStreamEncoder::encodeFrames(const BYTE* pcm, int frames) {
  const int bytesPerSample = m_bitsPerSample / 8;
  const size_t frameBytes = static_cast<size_t>(m_channels) * bytesPerSample;
  int done = 0;
  // The test comes last so that zero frames still make one pass. 2500000 frames are cut into calls
  // of 1048576, 1048576 and 402848.
  do {
    const int n = std::min(frames - done, kMaxFramesPerCall);
    const int count = n * m_channels;
    if (!m_pcm16.reserve(count) || !m_mp3Buffer.reserve(outputBytesFor(n))) return false;
    if (!m_pcm16.load(bytesPerSample, pcm + done * frameBytes, count)) return false;
    int r;
    // This call takes one array per channel; with a single channel both arguments name the same
    // samples.
    if (m_channels == 1) {
      r = lame_encode_buffer(m_gfp, m_pcm16.m_data, m_pcm16.m_data, n, m_mp3Buffer.m_data,
                             m_mp3Buffer.m_capacity);
    } else {
      r = lame_encode_buffer_interleaved(m_gfp, m_pcm16.m_data, n, m_mp3Buffer.m_data,
                                         m_mp3Buffer.m_capacity);
    }
    // A negative result is a library error. Zero is normal while the library is still gathering
    // samples, and the sink then gets a Write of no bytes.
    if (r < 0) return false;
    if (m_sink->Write(m_mp3Buffer.m_data, static_cast<ULONG>(r)) != 0) return false;
    done += n;
  } while (done < frames);
  return true;
}

// The handle is closed whether or not finishing succeeded, so a second Finish finds none and
// answers 0.
STDMETHODIMP_(int) LameStreamEncoder::Finish() {
  if (!m_gfp) return 0;
  bool ok = finishStream();
  lame_close(m_gfp);
  m_gfp = nullptr;
  return ok ? 0 : -1;
}

// The flush comes before the info tag is fetched, because that frame describes the completed
// stream. The seek stands between the two writes so that the tag frame replaces the first frame
// after the ID3v2 tag instead of being added at the end.
bool LameStreamEncoder::finishStream() {
  const int held = lame_get_mf_samples_to_encode(m_gfp);
  if (!m_mp3Buffer.reserve(outputBytesFor(std::max(held, 0)))) return false;
  int r = lame_encode_flush(m_gfp, m_mp3Buffer.m_data, m_mp3Buffer.m_capacity);
  if (r < 0) return false;
  if (m_sink->Write(m_mp3Buffer.m_data, static_cast<ULONG>(r)) != 0) return false;
  if (m_sink->Seek(m_id3v2Size, 0, nullptr) != 0) return false;
  size_t n = lame_get_lametag_frame(m_gfp, nullptr, 0);
  // No info tag was made for this stream, which counts as success.
  if (n == 0) return true;
  if (n > static_cast<size_t>(INT_MAX) || !m_mp3Buffer.reserve(static_cast<int>(n))) return false;
  size_t m = lame_get_lametag_frame(m_gfp, m_mp3Buffer.m_data,
                                    static_cast<size_t>(m_mp3Buffer.m_capacity));
  // A result above the capacity is the size the library would have needed, not a count of bytes
  // filled.
  if (m > static_cast<size_t>(m_mp3Buffer.m_capacity)) return false;
  return m_sink->Write(m_mp3Buffer.m_data, static_cast<ULONG>(m)) == 0;
}

// Gives the file-local template a plain function address, so downmix chooses the sample width once
// per call.
void LameStreamEncoder::downmixToStereo8(const BYTE* src, int channels, int frames, BYTE* dst) {
  downmixToStereo<Unsigned8>(src, channels, frames, dst);
}

void LameStreamEncoder::downmixToStereo16(const BYTE* src, int channels, int frames, BYTE* dst) {
  downmixToStereo<Signed16>(src, channels, frames, dst);
}
