// Fuzzes the stream encoders' input: a WAVE file read by akencode's WAVE
// reader (or a raw format), its PCM cut into chunks through Start, Encode
// and Finish of one encoder with settings and tags from the input, into a
// memory sink.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoders/ape/ape_stream_encoder.h"
#include "encoders/ape/iape_stream_encoder.h"
#include "encoders/encoder_interfaces.h"
#include "encoders/flac/flac_stream_encoder.h"
#include "encoders/flac/iflac_stream_encoder.h"
#include "encoders/mp3/ilame_stream_encoder.h"
#include "encoders/mp3/lame_stream_encoder.h"
#include "host/akencode/wav_reader.h"
#include "host/sinks/memory_sink.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/input_layout.h"

namespace {

// More PCM than any input holds is never fed.
const size_t kMaxPcmBytes = 1 << 20;

// Zero keeps the encoder's default level. Odd settings give multiples of 1000 from 0 to 5000; even
// ones give value * 100 - 100, from -100 to 25400, mostly levels between those steps.
void apeSettings(IEncoder* encoder, int setting, int value) {
  IApeStreamEncoder* ape = nullptr;
  if (FAILED(encoder->QueryInterface(IID_IApeStreamEncoder, reinterpret_cast<void**>(&ape))))
    return;
  if (setting != 0) ape->SetCompressionLevel(setting & 1 ? 1000 * (value % 6) : value * 100 - 100);
  ape->Release();
}

// The three low bits act independently, so one input can combine them. The level runs from -1 to
// 9, and the estimate goes negative for values below 16.
void flacSettings(IEncoder* encoder, int setting, int value) {
  IFlacStreamEncoder* flac = nullptr;
  if (FAILED(encoder->QueryInterface(IID_IFlacStreamEncoder, reinterpret_cast<void**>(&flac))))
    return;
  if (setting & 1) flac->SetCompressionLevel(value % 11 - 1);
  if (setting & 2) flac->SetTotalSamplesEstimate((value - 16) * 331);
  if (setting & 4) flac->SetVerify(TRUE);
  flac->Release();
}

// The low three bits choose one group of rate or mode settings, zero meaning none. Bits 8 and 16
// add their flags to whichever group was chosen.
void mp3Settings(IEncoder* encoder, int setting, int value) {
  ILameStreamEncoder* lame = nullptr;
  if (FAILED(encoder->QueryInterface(IID_ILameStreamEncoder, reinterpret_cast<void**>(&lame))))
    return;
  // Ranges from -16 to 239, so the setters below also see negative numbers.
  const int signedValue = value - 16;
  switch (setting & 7) {
    case 1:
      lame->SetBitrateMode(0);
      lame->SetBitrate(signedValue * 2);
      break;
    case 2:
      lame->SetBitrateMode(2);
      lame->SetVbrQuality(value % 12 - 1);
      break;
    case 3:
      lame->SetPreset(999 + value % 10);
      break;
    case 4:
      lame->SetBitrateMode(2);
      // The bounds close in on each other as value grows: 16 gives 0 to 320, 176 gives 160 for
      // both, and 200 gives a minimum of 184 above a maximum of 136.
      lame->SetVbrBitrateRange(signedValue, 336 - value);
      break;
    case 5:
      lame->SetChannelMode(value % 5);
      break;
    case 6:
      lame->SetTotalSamples(signedValue * 997);
      break;
    case 7:
      lame->SetBitrateMode(1);
      lame->SetBitrate(signedValue * 2);
      lame->SetErrorProtection(TRUE);
      break;
    default:
      break;
  }
  if (setting & 8) lame->SetCopyright(TRUE);
  if (setting & 16) lame->SetOriginal(FALSE);
  lame->Release();
}

struct EncoderKind {
  LPFNNewCOMObject create;
  void (*settings)(IEncoder* encoder, int setting, int value);
};
// In the order the selector counts them: APE, FLAC, MP3.
const EncoderKind kEncoders[] = {
    {CApeStreamEncoder::CreateInstance, apeSettings},
    {CFlacStreamEncoder::CreateInstance, flacSettings},
    {LameStreamEncoder::CreateInstance, mp3Settings},
};

// On success the caller owns the one reference the query added. On failure the add and release
// pair deletes the object, whose count is still zero.
IEncoder* makeEncoder(LPFNNewCOMObject create) {
  HRESULT hr = S_OK;
  CUnknown* object = create(nullptr, &hr);
  if (!object) return nullptr;
  IEncoder* encoder = nullptr;
  if (FAILED(hr) ||
      FAILED(object->NonDelegatingQueryInterface(IID_IEncoder, reinterpret_cast<void**>(&encoder)))) {
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    return nullptr;
  }
  return encoder;
}

// A count byte is followed by up to 255 16-bit units, fewer if the input runs out. A zero unit
// stays in the string, but callers pass c_str(), so the text ends there for its reader.
std::wstring text(akfuzz::FuzzInput& in) {
  const size_t units = in.u8();
  std::wstring s;
  for (size_t i = 0; i < units && !in.empty(); ++i) s.push_back(static_cast<wchar_t>(in.le16()));
  return s;
}

void setTags(IEncoder* encoder, akfuzz::FuzzInput& in) {
  const int count = in.u8() % 8;
  for (int i = 0; i < count; ++i) {
    const uint8_t kind = in.u8();
    if (kind == 0) {
      encoder->SetTitle(text(in).c_str());
    } else if (kind == 1) {
      encoder->SetArtist(text(in).c_str());
    } else if (kind == 2) {
      encoder->SetAlbum(text(in).c_str());
    } else {
      // The name is read in its own statement because the order in which call arguments are
      // evaluated is unspecified; two text() calls in one call could swap name and value.
      const std::wstring name = text(in);
      encoder->SetTag(name.c_str(), text(in).c_str());
    }
  }
}

// PCM in chunks of sizes from a seeded generator (one chunk for seed 0).
class Chunks {
 public:
  explicit Chunks(uint16_t seed) : m_state(seed) {}
  size_t next(size_t left) {
    if (m_state == 0) return left;
    m_state = m_state * 1103515245u + 12345u;
    // Yields 1 to 4096 bytes, capped at what is left, with no regard for sample frames, so a chunk
    // may end inside a sample. Seed 1 gives a state of 1103527590, whose upper half 16838 makes
    // the first chunk 455 bytes.
    const size_t n = 1 + (m_state >> 16) % 4096;
    return n < left ? n : left;
  }

 private:
  uint32_t m_state;
};

// Finish is called on every path, even after a refused Start or a failed Encode, and while the
// sink on this stack frame is still alive. The encoder itself outlives the sink.
void encode(IEncoder* encoder, const WAVEFORMATEX& format, const uint8_t* pcm, size_t size,
            uint16_t chunkSeed) {
  CMemorySink sink;
  if (encoder->Start(&sink, &format) != 0) {
    encoder->Finish();
    return;
  }
  Chunks chunks(chunkSeed);
  std::vector<BYTE> chunk;
  size_t position = 0;
  if (size > kMaxPcmBytes) size = kMaxPcmBytes;
  while (position < size) {
    const size_t n = chunks.next(size - position);
    // The encoder may write to what it is given: a copy of its own.
    chunk.assign(pcm + position, pcm + position + n);
    if (encoder->Encode(chunk.data(), static_cast<int>(n)) != 0) break;
    position += n;
  }
  encoder->Finish();
}

// akencode's WAVE reader over the bytes, through a memory file; false when
// it refuses them. `pcm` gets the data chunk as the reader reads it.
bool readWave(const uint8_t* data, size_t size, WAVEFORMATEX* format, std::vector<uint8_t>* pcm) {
  // The reader opens files by path, so the bytes go into an anonymous memory file reached through
  // /proc/self/fd. An empty input skips the write and is still offered to the reader; a short
  // write counts as failure.
  const int fd = memfd_create("wave", 0);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  if (ok) {
    CWavReader reader;
    // Opening the path makes a new file description that starts at offset zero, whereas fd itself
    // stands at the end after the write.
    ok = reader.open("/proc/self/fd/" + std::to_string(fd));
    if (ok) {
      *format = reader.format();
      std::vector<uint8_t> block(4096);
      // The cap is tested before each block, so the result may pass it by less than one block;
      // encode() trims the excess.
      size_t got;
      while (pcm->size() < kMaxPcmBytes && (got = reader.read(block.data(), block.size())) > 0)
        pcm->insert(pcm->end(), block.begin(), block.begin() + got);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  akfuzz::FuzzInput in(data, size);
  const uint8_t selector = in.u8();
  const uint8_t value = in.u8();
  const uint16_t chunkSeed = in.le16();
  // Four selector values map onto three encoders, with 3 wrapping round to APE.
  const EncoderKind& kind = kEncoders[(selector & 3) % 3];
  IEncoder* encoder = makeEncoder(kind.create);
  if (!encoder) return 0;
  // Settings and tags are applied before Start. Selector 0x0A, for example, picks MP3 by its low
  // bits and passes 0x0A >> 3 = 1 as the setting.
  kind.settings(encoder, selector >> 3, value);
  setTags(encoder, in);

  WAVEFORMATEX format = {};
  std::vector<uint8_t> pcm;
  size_t rest = 0;
  if (selector & akfuzz::kEncoderRawFormat) {
    size_t got = 0;
    const uint8_t* raw = in.take(sizeof(format), &got);
    // Only the bytes really taken are copied, so a format cut short by the end of the input keeps
    // zeros in its remaining fields.
    std::memcpy(&format, raw, got);
    const uint8_t* bytes = in.rest(&rest);
    pcm.assign(bytes, bytes + rest);
    encode(encoder, format, pcm.data(), pcm.size(), chunkSeed);
  } else {
    const uint8_t* file = in.rest(&rest);
    if (readWave(file, rest, &format, &pcm)) encode(encoder, format, pcm.data(), pcm.size(), chunkSeed);
  }
  encoder->Release();
  return 0;
}
