// Finding and reading the RealAudio header.
#include "framework/codecs/realaudio_header.h"

#include "platform/readers/byte_reader.h"

namespace {

const size_t kSignatureSearchTail = 4;
const size_t kVersionOffset = 16;
const size_t kVersion4Tail = 56;
const size_t kVersion5CodecDataLength = 74;

}  // namespace

RealAudioHeaderStatus findRealAudioHeader(const uint8_t* data, size_t size, size_t from,
                                          RealAudioHeader* header) {
  // Sizes are unsigned, so without this test the subtraction in the search limit would wrap for
  // short data and the loop would run past the end.
  if (!data || size <= kSignatureSearchTail) return RealAudioHeaderStatus::kNoSignature;
  size_t k = from;
  for (; k < size - kSignatureSearchTail; ++k)
    if (data[k] == '.' && data[k + 1] == 'r' && data[k + 2] == 'a') break;
  if (k >= size - kSignatureSearchTail) return RealAudioHeaderStatus::kNoSignature;

  // The reader starts at the signature, so the offsets used below count from there and not from
  // the start of `data`.
  ByteReader in(data + k, size - k);
  RealAudioHeader h;
  h.offset = k;
  in.skip(kVersionOffset);
  h.headerVersion = in.be16();
  // Tested before the version is judged, so that data ending early is reported as truncated and
  // not as an unknown version.
  if (!in.ok()) return RealAudioHeaderStatus::kTruncated;
  if (h.headerVersion != 4 && h.headerVersion != 5) return RealAudioHeaderStatus::kUnknownVersion;
  in.skip(4);  // header size
  h.flavor = in.be16();
  h.codedFrameSize = in.be32();
  in.skip(12);
  h.subPacketHeight = in.be16();
  h.frameSize = in.be16();
  h.subPacketSize = in.be16();
  in.skip(2);
  if (h.headerVersion == 4) {
    h.sampleRate = in.be16();
    in.skip(2);
    h.bitsPerSample = in.be16();
    h.channels = in.be16();
    in.seek(kVersion4Tail);
    const uint8_t interleaverLength = in.u8();
    in.skip(interleaverLength);
    const uint8_t codeLength = in.u8();
    // Only a 4-byte code fits codecCode; one of another length is passed over, so that the fields
    // behind it are still found.
    if (codeLength == 4) {
      in.read(h.codecCode, 4);
      h.hasCodecCode = true;
    } else {
      in.skip(codeLength);
    }
    in.skip(3);
  } else {
    in.skip(6);
    h.sampleRate = in.be16();
    in.skip(2);
    h.bitsPerSample = in.be16();
    h.channels = in.be16();
    in.skip(4);  // interleaver id
    in.read(h.codecCode, 4);
    h.hasCodecCode = true;
    in.seek(kVersion5CodecDataLength);
  }
  h.declaredCodecDataLength = in.be32();
  if (!in.ok()) return RealAudioHeaderStatus::kTruncated;
  h.codecDataOffset = k + in.tell();
  // The length is cut to what is present: 100 declared with 16 bytes left gives 16, while
  // declaredCodecDataLength keeps the 100.
  h.codecDataLength = static_cast<uint32_t>(
      h.declaredCodecDataLength < in.remaining() ? h.declaredCodecDataLength : in.remaining());
  *header = h;
  return RealAudioHeaderStatus::kFound;
}

uint32_t upperCaseCodecCode(const char code[4]) {
  uint32_t value = 0;
  // Going from the last character to the first leaves the first in the lowest byte: "cook" becomes
  // 0x4B4F4F43.
  for (int i = 3; i >= 0; --i) {
    char c = code[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    value = (value << 8) | static_cast<uint8_t>(c);
  }
  return value;
}
