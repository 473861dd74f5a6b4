// The program config element carried into the AudioSpecificConfig.
#include "framework/codecs/aac_program_config.h"

#include <cstdint>
#include <cstring>

#include "framework/pcm_media_type.h"
#include "platform/dshow/mmreg.h"
#include "platform/readers/bit_reader.h"

namespace {

enum {
  kElementDataStream = 4,
  kElementProgramConfig = 5,
  kElementFill = 6,
  // The elements skipped in front of the program config element.
  kMaxLeadingElements = 8,
};

// FL FR FC LFE BC SL SR.
const DWORD kMask61 = 0x70F;

// Most-significant-bit-first writing into a fixed buffer.
class BitSink {
 public:
  BitSink(BYTE* out, int capacity) : m_out(out), m_capacity(capacity) {
    // The buffer starts as zeros, so put() only has to set the 1 bits, and the padding that
    // align() steps over reads as zeros.
    std::memset(out, 0, static_cast<size_t>(capacity));
  }
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (m_bit >= static_cast<int64_t>(m_capacity) * 8) {
        // Bits past the end are dropped and the flag stays set, so a caller can write everything
        // and ask ok() once at the end.
        m_overflow = true;
        return;
      }
      if ((value >> i) & 1) m_out[m_bit >> 3] |= static_cast<BYTE>(0x80 >> (m_bit & 7));
      ++m_bit;
    }
  }
  void align() { m_bit = (m_bit + 7) & ~int64_t(7); }
  bool ok() const { return !m_overflow && m_bit <= static_cast<int64_t>(m_capacity) * 8; }
  int bytes() const { return static_cast<int>((m_bit + 7) >> 3); }

 private:
  BYTE* m_out;
  int m_capacity;
  int64_t m_bit = 0;
  bool m_overflow = false;
};

// Moves `count` bits from the element to the config.
uint32_t copyBits(BitReader* in, BitSink* out, int count) {
  const uint32_t value = in->bits(count);
  out->put(value, count);
  return value;
}

// Skips a fill or data stream element; false for any other element.
bool skipElement(BitReader* in, uint32_t id) {
  if (id == kElementFill) {
    uint32_t count = in->bits(4);
    // 15 is an escape: with 10 in the next byte the length is 15 + 10 - 1 = 24 bytes.
    if (count == 15) count += in->bits(8) - 1;
    return in->skip(uint64_t(count) * 8);
  }
  if (id == kElementDataStream) {
    in->bits(4);
    const bool align = in->bit();
    uint32_t count = in->bits(8);
    // This escape adds the whole next byte, without the minus one of the fill element, so the
    // longest is 255 + 255 = 510 bytes.
    if (count == 255) count += in->bits(8);
    // Data stream bytes are aligned to the raw data block, which starts on
    // a byte.
    if (align) in->alignToByte();
    return in->skip(uint64_t(count) * 8);
  }
  return false;
}

}  // namespace

int readAacProgramConfig(BitReader* in, DWORD* speakers) {
  in->skip(4 + 2 + 4);
  // Braced initialisers are evaluated left to right, so the counts are read in stream order:
  // front, side, back. The same order indexes kPairs and kSingles below.
  const uint32_t counts[3] = {in->bits(4), in->bits(4), in->bits(4)};
  const uint32_t lfe = in->bits(2);
  const uint32_t assoc = in->bits(3);
  const uint32_t cc = in->bits(4);
  if (in->bit()) in->skip(4);
  if (in->bit()) in->skip(4);
  if (in->bit()) in->skip(3);
  int channels = 0;
  auto put = [&](DWORD speaker) {
    // Three lists of 15 pairs and 3 LFEs make 93 channels, more than the 64 entries of `speakers`,
    // so the store needs this bound while the count goes on.
    if (channels < kMaxPceChannels) speakers[channels] = speaker;
    ++channels;
  };
  static const DWORD kPairs[3][2][2] = {
      {{SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT},
       {SPEAKER_FRONT_LEFT_OF_CENTER, SPEAKER_FRONT_RIGHT_OF_CENTER}},
      {{SPEAKER_SIDE_LEFT, SPEAKER_SIDE_RIGHT}, {0, 0}},
      {{SPEAKER_BACK_LEFT, SPEAKER_BACK_RIGHT}, {0, 0}}};
  static const DWORD kSingles[3] = {SPEAKER_FRONT_CENTER, 0, SPEAKER_BACK_CENTER};
  for (int list = 0; list < 3; ++list) {
    int pairs = 0, singles = 0;
    for (uint32_t i = 0; i < counts[list]; ++i) {
      const bool pair = in->bit();
      in->skip(4);
      if (pair) {
        const DWORD* p = pairs < 2 ? kPairs[list][pairs] : nullptr;
        put(p ? p[0] : 0);
        put(p ? p[1] : 0);
        ++pairs;
      } else {
        put(singles == 0 ? kSingles[list] : 0);
        ++singles;
      }
    }
  }
  for (uint32_t i = 0; i < lfe; ++i) put(i == 0 ? SPEAKER_LOW_FREQUENCY : 0);
  in->skip(uint64_t(lfe) * 4 + uint64_t(assoc) * 4 + uint64_t(cc) * 5);
  in->alignToByte();
  in->skip(uint64_t(in->bits(8)) * 8);  // comment
  // A short element is noticed only here, so `speakers` may already hold entries when the answer
  // is -1.
  return in->ok() ? channels : -1;
}

bool aacOutputLayout(const BYTE* config, int size, int decoderChannels, AacOutputLayout* layout) {
  *layout = AacOutputLayout();
  if (!config || size < 2) return false;
  BitReader in(config, static_cast<size_t>(size));
  uint32_t objectType = in.bits(5);
  // The escape puts 6 more bits in front of the frequency index, and index 15 puts a 24-bit rate
  // behind it. Both must be consumed, or the channel configuration would be read from the wrong
  // bits.
  if (objectType == 31) objectType = 32 + in.bits(6);
  if (in.bits(4) == 15) in.skip(24);
  const uint32_t channelConfiguration = in.bits(4);
  if (!in.ok()) return false;
  layout->channelConfiguration = static_cast<int>(channelConfiguration);
  layout->channels = channelConfiguration == 7 ? 8 : decoderChannels;
  layout->channelMask = channelMaskForCount(layout->channels);
  if (channelConfiguration != 0) return true;
  // The program config element, behind the frame length, core coder and
  // extension flags.
  in.skip(1);
  if (in.bit()) in.skip(14);
  in.skip(1);
  DWORD speakers[kMaxPceChannels] = {};
  const int channels = readAacProgramConfig(&in, speakers);
  DWORD mask = 0;
  bool named = channels == layout->channels && channels <= kMaxPceChannels;
  for (int c = 0; named && c < channels; ++c) {
    // One channel without a speaker, or one speaker named twice, ends the loop and rejects the
    // naming as a whole; the partly built mask is then not used.
    named = speakers[c] != 0 && !(mask & speakers[c]);
    mask |= speakers[c];
  }
  if (named) {
    layout->fromProgramConfig = true;
    std::memcpy(layout->speakers, speakers, sizeof speakers);
    if (layout->channelMask == 0) layout->channelMask = mask;
  } else if (layout->channelMask == 0 && layout->channels == 7) {
    layout->channelMask = kMask61;
  }
  return true;
}

int makeAudioSpecificConfigWithPce(int frequencyIndex, int profile, const BYTE* block, int size,
                                   BYTE out[kMaxPceConfigLength], int* channels) {
  *channels = 0;
  if (!block || size <= 0 || profile < 0 || profile > 30) return 0;
  BitReader in(block, static_cast<size_t>(size));
  uint32_t id = in.bits(3);
  // Passes at most eight elements. `id` is the type of the element the reader stands in, its 3
  // bits already consumed, as skipElement expects.
  for (int i = 0; i < kMaxLeadingElements && in.ok() && id != kElementProgramConfig; ++i) {
    if (!skipElement(&in, id)) return 0;
    id = in.bits(3);
  }
  if (!in.ok() || id != kElementProgramConfig) return 0;

  // The largest element fits: the 16 bits of config head and 385 bits up to the alignment make
  // 401, rounded up to 51 bytes; the comment's length byte and 255 bytes bring that to 307 of the
  // 512.
  BitSink config(out, kMaxPceConfigLength);
  config.put(static_cast<uint32_t>(profile + 1), 5);
  config.put(static_cast<uint32_t>(frequencyIndex), 4);
  config.put(0, 4);  // channel configuration 0: the element below says
  config.put(0, 3);  // frame length 1024, no core coder, no extension

  copyBits(&in, &config, 4 + 2 + 4);  // tag, object type, frequency index
  const uint32_t front = copyBits(&in, &config, 4);
  const uint32_t side = copyBits(&in, &config, 4);
  const uint32_t back = copyBits(&in, &config, 4);
  const uint32_t lfe = copyBits(&in, &config, 2);
  const uint32_t assoc = copyBits(&in, &config, 3);
  const uint32_t cc = copyBits(&in, &config, 4);
  if (copyBits(&in, &config, 1)) copyBits(&in, &config, 4);  // mono mixdown
  if (copyBits(&in, &config, 1)) copyBits(&in, &config, 4);  // stereo mixdown
  if (copyBits(&in, &config, 1)) copyBits(&in, &config, 3);  // matrix mixdown
  int count = 0;
  for (uint32_t i = 0; i < front + side + back; ++i) {
    count += copyBits(&in, &config, 1) ? 2 : 1;
    copyBits(&in, &config, 4);
  }
  for (uint32_t i = 0; i < lfe; ++i) copyBits(&in, &config, 4);
  count += static_cast<int>(lfe);
  for (uint32_t i = 0; i < assoc; ++i) copyBits(&in, &config, 4);
  for (uint32_t i = 0; i < cc; ++i) copyBits(&in, &config, 5);
  // Each is aligned to its own start: the block's, and the config's.
  in.alignToByte();
  config.align();
  const uint32_t comment = copyBits(&in, &config, 8);
  for (uint32_t i = 0; i < comment; ++i) copyBits(&in, &config, 8);
  // Reading and writing are both judged only here. On failure `out` may be partly written, but
  // *channels is still 0.
  if (!in.ok() || !config.ok() || count == 0) return 0;
  *channels = count;
  return config.bytes();
}
