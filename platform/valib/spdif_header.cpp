// The IEC 61937 burst parser.
#include "platform/valib/spdif_header.h"

#include <cstring>

#include "platform/readers/endian.h"

#include "platform/valib/ac3_header.h"
#include "platform/valib/dts_header.h"

namespace valib {

// Parses IEC 61937 bursts: the preambles give the word order, the data type and the payload
// length, and for AC-3 and DTS types the frame header inside the burst must agree with them. That
// inner header is first brought into big-endian order and then handed to the AC-3 or DTS parser,
// which supplies the speakers, the rate and the frame's real size. Bursts of other types are still
// accepted, marked as not audio, so that they can be stepped over by their length.
const SPDIFHeader spdifHeader;

namespace {

// The word order of a burst's preambles; false without Pa and Pb.
bool burstOrder(const uint8_t* h, Bitstream* order) {
  if (h[0] == 0x72 && h[1] == 0xF8 && h[2] == 0x1F && h[3] == 0x4E) {
    *order = Bitstream::k16Le;
  } else if (h[0] == 0xF8 && h[1] == 0x72 && h[2] == 0x4E && h[3] == 0x1F) {
    *order = Bitstream::k8;
  } else {
    return false;
  }
  return true;
}

unsigned readWord(const uint8_t* p, Bitstream order) {
  return order == Bitstream::k16Le ? readLE16(p) : readBE16(p);
}

// Stereo frames between two bursts of an audio data type; 0 for others.
int audioPeriod(int type) {
  switch (type) {
    case kSpdifTypeAc3: return 1536;
    case kSpdifTypeDts1: return 512;
    case kSpdifTypeDts2: return 1024;
    case kSpdifTypeDts3: return 2048;
    default: return 0;
  }
}

}  // namespace

void spdifPayloadToBigEndian(const uint8_t* data, size_t size, Bitstream order, uint8_t* out) {
  if (order != Bitstream::k16Le) {
    std::memcpy(out, data, size);
    return;
  }
  size_t i = 0;
  for (; i + 1 < size; i += 2) {
    out[i] = data[i + 1];
    out[i + 1] = data[i];
  }
  if (i < size) out[i] = data[i];
}

bool SPDIFHeader::parseHeader(const uint8_t* h, HeaderInfo* info) const {
  Bitstream order;
  if (!burstOrder(h, &order)) return false;
  // The data type is the low five bits of Pc; the bits above it are ignored.
  const int type = static_cast<int>(readWord(h + 4, order) & 0x1F);
  const unsigned pd = readWord(h + 6, order);
  const int period = audioPeriod(type);
  if (period == 0) {
    // Pd counts bytes for these types and bits for the others; pause and
    // null bursts are their preambles alone.
    size_t payload = 0;
    if (type == kSpdifTypeEac3 || type == kSpdifTypeDts4 || type == kSpdifTypeMat)
      payload = pd;
    else if (type != kSpdifTypeNull && type != kSpdifTypePause)
      payload = (pd + 7) / 8;
    if (info) {
      *info = HeaderInfo();
      info->speakers = Speakers(kFormatSpdif, 0, 0);
      info->bitstream = order;
      info->spdifType = type;
      // Rounded up to an even count, because bursts are made of 16-bit words.
      info->frameSize = (kSpdifPreambleSize + payload + 1) & ~static_cast<size_t>(1);
      info->audio = false;
    }
    return true;
  }

  // A stereo frame of 16-bit samples takes 4 bytes, so an AC-3 burst spans 1536 * 4 = 6144 bytes,
  // stuffing included.
  const size_t frameSize = static_cast<size_t>(period) * 4;
  const size_t payloadSize = (pd + 7) / 8;
  if (payloadSize == 0 || kSpdifPreambleSize + payloadSize > frameSize) return false;
  uint8_t inner[kSpdifHeaderSize - kSpdifPreambleSize];
  spdifPayloadToBigEndian(h + kSpdifPreambleSize, sizeof(inner), order, inner);
  HeaderInfo frame;
  if (type == kSpdifTypeAc3) {
    // The AC-3 parser also takes E-AC-3 headers, which do not belong in a burst of this type.
    if (!ac3Header.parseHeader(inner, &frame) || frame.codec != Codec::kAc3) return false;
  } else {
    // The sample count must match the burst type: a frame of 16 blocks holds 16 * 32 = 512 samples
    // and fits only kSpdifTypeDts1.
    if (!dtsHeader.parseHeader(inner, &frame) || frame.bitstream != Bitstream::k8 ||
        frame.samples != period)
      return false;
  }
  if (frame.payloadSize > payloadSize) return false;
  if (info) {
    *info = HeaderInfo();
    info->speakers = Speakers(kFormatSpdif, frame.speakers.mask, frame.speakers.sampleRate);
    info->codec = frame.codec;
    info->frameSize = frameSize;
    info->samples = frame.samples;
    info->bitstream = order;
    info->spdifType = type;
    info->payloadOffset = kSpdifPreambleSize;
    // The inner frame's own size, which may be less than Pd announces, so bytes after the frame do
    // not reach the decoder.
    info->payloadSize = frame.payloadSize;
  }
  return true;
}

// Only the word order has to match, so pause or other data bursts, which report no sample rate,
// can stand between audio bursts of one stream.
bool SPDIFHeader::compareHeaders(const uint8_t* a, const uint8_t* b) const {
  HeaderInfo first, second;
  return parseHeader(a, &first) && parseHeader(b, &second) &&
         first.bitstream == second.bitstream;
}

}  // namespace valib
