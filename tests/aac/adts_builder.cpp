// Hand-made ADTS streams.
#include "tests/aac/adts_builder.h"

namespace aactest {

Bytes adtsFrame(const AdtsFrameSpec& spec, BYTE seed) {
  // The length field counts the header as well as the payload: the default spec gives 7 + 100 =
  // 107, and with a CRC 9 + 100 = 109.
  const int length = (spec.crc ? 9 : 7) + spec.payload;
  aktest::BitWriter header;
  // The widths below add up to 56 bits, the seven bytes of an unprotected header. Changing one
  // width shifts the fields behind it away from the kAdts offsets in the header file, which
  // setAdtsField and adtsFrameLength rely on.
  header.bits(12, 0xFFF)
      .bits(1, static_cast<uint64_t>(spec.id))
      .bits(2, 0)  // layer
      .flag(!spec.crc)
      .bits(2, static_cast<uint64_t>(spec.profile))
      .bits(4, static_cast<uint64_t>(spec.frequencyIndex))
      .bits(1, 0)  // private bit
      .bits(3, static_cast<uint64_t>(spec.channels))
      .bits(4, 0)  // original, home, copyright id bit and start
      .bits(13, static_cast<uint64_t>(length))
      .bits(11, 0x7FF)  // buffer fullness: variable rate
      .bits(2, 0);      // one raw data block
  // The CRC must come directly after the 56 header bits and before the payload; its 16 bits bring
  // the header to the nine bytes already counted in length.
  if (spec.crc) header.bits(16, 0xABCD);
  aktest::ByteWriter frame(header.bytes());
  for (int i = 0; i < spec.payload; ++i) frame.u8(static_cast<BYTE>((seed + i * 7) & 0x7F));
  return frame.take();
}

Bytes adtsFrames(int count, const AdtsFrameSpec& spec) {
  Bytes out;
  // The payload keeps seven bits of the seed, so contents repeat after 128 frames: frame 128
  // carries the same payload as frame 0.
  for (int i = 0; i < count; ++i) aktest::append(&out, adtsFrame(spec, static_cast<BYTE>(i)));
  return out;
}

void setAdtsField(Bytes* bytes, size_t at, const AdtsField& field, uint64_t value) {
  // Here at counts bytes and field.bitOffset counts bits from there. The frame length, 13 bits at
  // offset 30, therefore runs from the last two bits of byte 3 to the top three bits of byte 5.
  aktest::patchBits(bytes, at, field.bitOffset, field.bits, value);
}

int adtsFrameLength(const Bytes& bytes, size_t at) {
  return static_cast<int>(
      aktest::readBits(bytes, at, kAdtsFrameLength.bitOffset, kAdtsFrameLength.bits));
}

namespace {
bool syncAt(const Bytes& bytes, size_t at) {
  // The size test comes first so that the two byte reads stay inside the buffer. The mask compares
  // the 12 sync bits and ignores the ID, layer and protection bits.
  return at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0;
}
}  // namespace

std::vector<size_t> adtsFrameStarts(const Bytes& bytes) {
  std::vector<size_t> starts;
  size_t pos = 0;
  while (syncAt(bytes, pos)) {
    const int length = adtsFrameLength(bytes, pos);
    // A length below the shortest header cannot lead to a next frame, and a length of 0 would keep
    // pos where it is and loop forever.
    if (length < 7) break;
    starts.push_back(pos);
    // Two default frames give the starts 0 and 107; pos then reaches 214, the end of the buffer,
    // where syncAt fails and the walk ends.
    pos += static_cast<size_t>(length);
  }
  return starts;
}

aktest::MutationTargets adtsMutationTargets(const Bytes& bytes) {
  aktest::MutationTargets targets;
  targets.recordStarts = adtsFrameStarts(bytes);
  // Nine bytes cover the longer, CRC-protected header too.
  targets.headerBytes = 9;
  // The frame lengths sit around the header sizes: 7 and 9 leave no payload behind a short and a
  // protected header, 8 leaves one byte behind a short one, and 8191 is the most 13 bits can hold.
  targets.fields = {
      {"frame_length", kAdtsFrameLength.bitOffset, kAdtsFrameLength.bits, false,
       {0, 1, 7, 8, 9, 8191}},
      {"channel_configuration", kAdtsChannels.bitOffset, kAdtsChannels.bits, false, {0, 7}},
      {"sampling_frequency_index", kAdtsFrequencyIndex.bitOffset, kAdtsFrequencyIndex.bits,
       false, {12, 13, 14, 15}},
      {"protection_absent", kAdtsProtectionAbsent.bitOffset, kAdtsProtectionAbsent.bits, false,
       {0, 1}},
  };
  return targets;
}

Bytes withCrcHeaders(const Bytes& adts) {
  Bytes out;
  size_t pos = 0;
  // The mask 0xF6 takes in the low sync bits and the two layer bits but skips the ID bit, so
  // MPEG-2 and MPEG-4 headers both pass.
  while (pos + 7 <= adts.size() && adts[pos] == 0xFF && (adts[pos + 1] & 0xF6) == 0xF0) {
    const int frameLength = adtsFrameLength(adts, pos);
    // A frame that is already protected, has an impossible length or runs past the end stops the
    // rewriting. It and what follows are then copied unchanged after the loop.
    if (!(adts[pos + 1] & 1) || frameLength < 7 ||
        pos + static_cast<size_t>(frameLength) > adts.size())
      break;
    // The header is patched in a copy, so adts keeps the old length that the payload copy and the
    // step to the next frame still use.
    Bytes header(adts.begin() + static_cast<std::ptrdiff_t>(pos),
                 adts.begin() + static_cast<std::ptrdiff_t>(pos + 7));
    setAdtsField(&header, 0, kAdtsProtectionAbsent, 0);
    // The two CRC bytes count towards the frame length, so a 347-byte frame becomes 349; without
    // this a reader would look for the next header two bytes early.
    setAdtsField(&header, 0, kAdtsFrameLength, static_cast<uint64_t>(frameLength + 2));
    header.insert(header.end(), {0, 0});
    aktest::append(&out, header);
    out.insert(out.end(), adts.begin() + static_cast<std::ptrdiff_t>(pos + 7),
               adts.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<size_t>(frameLength)));
    pos += static_cast<size_t>(frameLength);
  }
  out.insert(out.end(), adts.begin() + static_cast<std::ptrdiff_t>(pos), adts.end());
  return out;
}

}  // namespace aactest
