// The FLAC frame parser.
#include "splitters/flac/flac_frame_parser.h"

namespace {

// Indexed by the header's four-bit rate code for codes 1 to 11; entry 0 is never read, because
// code 0 takes the stream's own rate.
const int kFixedSampleRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                   22050, 24000, 32000,  44100,  48000, 96000};

struct CrcTables {
  uint8_t crc8[256];
  uint16_t crc16[8][256];
  CrcTables() {
    for (int i = 0; i < 256; ++i) {
      uint8_t c8 = static_cast<uint8_t>(i);
      // A bit shifted out at the top folds the polynomial back in: for i = 1 the bit reaches 0x80
      // after seven shifts, and the eighth leaves 0x07.
      for (int b = 0; b < 8; ++b) c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
      crc8[i] = c8;
      uint16_t c16 = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b)
        c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
      crc16[0][i] = c16;
    }
    // Slices for eight bytes at a time: crc16[k][b] is the CRC of byte b
    // followed by k zero bytes.
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i)
        crc16[k][i] = static_cast<uint16_t>((crc16[k - 1][i] << 8) ^ crc16[0][crc16[k - 1][i] >> 8]);
  }
};

const CrcTables& crcTables() {
  // Built on the first call and shared from then on; the language makes this initialisation happen
  // once even with several threads.
  static const CrcTables tables;
  return tables;
}

}  // namespace

uint8_t flacCrc8(const uint8_t* bytes, size_t length) {
  const CrcTables& t = crcTables();
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = t.crc8[crc ^ bytes[i]];
  return crc;
}

uint16_t flacCrc16(const uint8_t* bytes, size_t length) {
  const CrcTables& t = crcTables();
  uint16_t crc = 0;
  size_t i = 0;
  // The 16-bit running CRC overlaps only the first two bytes of each block, so it is folded into
  // p[0] and p[1]; the other six index their tables directly. p[0] has seven bytes behind it,
  // hence table 7.
  for (; i + 8 <= length; i += 8) {
    const uint8_t* p = bytes + i;
    crc = static_cast<uint16_t>(t.crc16[7][p[0] ^ (crc >> 8)] ^ t.crc16[6][p[1] ^ (crc & 0xFF)] ^
                                t.crc16[5][p[2]] ^ t.crc16[4][p[3]] ^ t.crc16[3][p[4]] ^
                                t.crc16[2][p[5]] ^ t.crc16[1][p[6]] ^ t.crc16[0][p[7]]);
  }
  // The zero to seven bytes left over go one at a time, with the same result as a full slice.
  for (; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ t.crc16[0][(crc >> 8) ^ bytes[i]]);
  return crc;
}

CFlacFrameParser::CFlacFrameParser(ISourceByteStream* stream) : m_reader(stream) {}

// Zero or a negative size falls back to kMaxFrameBytes. Both limits change together, since the
// unary limit is the frame limit in bits: 1,000 bytes give 8,000.
void CFlacFrameParser::setFrameByteLimit(int bytes) {
  m_frameByteLimit = bytes > 0 ? bytes : kMaxFrameBytes;
  m_unaryLimit = 8u * static_cast<uint32_t>(m_frameByteLimit);
}

bool CFlacFrameParser::findFrameSync(bool* fixedBlockSize) {
  m_reader.alignToByte();
  bool armed = false;
  for (int i = 0; i < kSyncSearchLimit; ++i) {
    uint32_t byte = 0;
    if (!m_reader.readBits(8, &byte)) return false;
    if (armed && (byte == 0xF8 || byte == 0xF9)) {
      *fixedBlockSize = byte == 0xF8;
      return true;
    }
    // Set again on every byte, so a run such as FF FF F8 still matches on its last two bytes.
    armed = byte == 0xFF;
  }
  return false;
}

// The stream's sample rate, sample size and largest block size must be set beforehand, since codes
// in the header can refer to them.
bool CFlacFrameParser::readFrameHeader(bool fixedBlockSize, FlacFrameHeader* header) {
  FlacFrameHeader h;
  if (!m_reader.tell(&h.position)) return false;
  h.position -= 2;
  // Stored before any field is parsed, so that the caller learns where a refused header began; the
  // other fields are copied only on success.
  header->position = h.position;
  h.fixedBlockSize = fixedBlockSize;
  // The header's bytes as read, for its CRC-8.
  uint8_t bytes[16] = {0xFF, static_cast<uint8_t>(fixedBlockSize ? 0xF8 : 0xF9)};
  // The format allows seven bytes at most for the coded number, so the header fills up to 2 + 2 +
  // 7 + 2 + 2 = 15 of the 16 bytes.
  int length = 2;

  uint32_t blockCode = 0, rateCode = 0, channelCode = 0, sizeCode = 0, reserved = 0;
  if (!m_reader.readBits(4, &blockCode) || !m_reader.readBits(4, &rateCode)) return false;
  bytes[length++] = static_cast<uint8_t>(blockCode << 4 | rateCode);
  if (!m_reader.readBits(4, &channelCode) || !m_reader.readBits(3, &sizeCode) ||
      !m_reader.readBits(1, &reserved))
    return false;
  bytes[length++] = static_cast<uint8_t>(channelCode << 4 | sizeCode << 1 | reserved);

  // Explicit block sizes and rates come after the coded number in the stream, so the codes only
  // choose field widths here.
  int blockFieldBits = 0;
  if (blockCode == 0) {
    h.blockSize = 0;
  } else if (blockCode == 1) {
    h.blockSize = 192;
  } else if (blockCode <= 5) {
    // Codes 2 to 5 give 576, 1152, 2304 and 4608.
    h.blockSize = 576 << (blockCode - 2);
  } else if (blockCode == 6) {
    blockFieldBits = 8;
  } else if (blockCode == 7) {
    blockFieldBits = 16;
  } else {
    h.blockSize = 256 << (blockCode - 8);
  }

  int rateFieldBits = 0, rateScale = 1;
  if (rateCode == 0) {
    h.sampleRate = m_sampleRate;
  } else if (rateCode <= 11) {
    h.sampleRate = kFixedSampleRates[rateCode];
  } else if (rateCode == 12) {
    // Code 12 counts in kHz and code 14 in tens of Hz, so a field of 4410 there means 44100.
    rateFieldBits = 8, rateScale = 1000;
  } else if (rateCode == 13) {
    rateFieldBits = 16;
  } else if (rateCode == 14) {
    rateFieldBits = 16, rateScale = 10;
  } else {
    return false;
  }

  if (channelCode <= 7) {
    h.channels = static_cast<int>(channelCode) + 1;
    h.channelAssignment = 0;
  } else if (channelCode <= 10) {
    h.channels = 2;
    h.channelAssignment = static_cast<int>(channelCode) - 7;
  } else {
    return false;
  }

  static const int kSampleSizes[8] = {0, 8, 12, -1, 16, 20, 24, 32};
  h.bitsPerSample = sizeCode == 0 ? m_bitsPerSample : kSampleSizes[sizeCode];
  // The -1 of reserved code 3 is refused here, as is a stream value above 32 taken over by code 0.
  if (h.bitsPerSample < 0 || h.bitsPerSample > 32) return false;
  if (reserved != 0) return false;

  // The reader also hands back the number's raw bytes, which the CRC-8 must cover in their coded
  // form.
  uint8_t* number = bytes + length;
  int numberLength = 0;
  if (fixedBlockSize) {
    uint32_t frame = 0;
    if (!m_reader.readUtf8UInt32(&frame, number, &numberLength) || frame == 0xFFFFFFFFu)
      return false;
    h.frameNumber = static_cast<int>(frame);
    // Uses the stream's block size, not this frame's, because the last frame may be shorter. With
    // blocks of 4096, frame 10 starts at sample 40960; widening first keeps the product from
    // overflowing 32 bits.
    h.sampleNumber = static_cast<int64_t>(frame) * m_maxBlockSize;
  } else {
    uint64_t sample = 0;
    if (!m_reader.readUtf8UInt64(&sample, number, &numberLength) || sample == ~uint64_t(0))
      return false;
    h.sampleNumber = static_cast<int64_t>(sample);
    h.frameNumber = -1;
  }
  length += numberLength;

  uint32_t field = 0;
  if (blockFieldBits > 0) {
    if (!m_reader.readBits(blockFieldBits, &field)) return false;
    // Stored less one: an 8-bit field of 255 means 256 samples.
    h.blockSize = static_cast<int>(field) + 1;
    if (blockFieldBits == 16) bytes[length++] = static_cast<uint8_t>(field >> 8);
    bytes[length++] = static_cast<uint8_t>(field);
  }
  if (rateFieldBits > 0) {
    if (!m_reader.readBits(rateFieldBits, &field)) return false;
    h.sampleRate = static_cast<int>(field) * rateScale;
    if (rateFieldBits == 16) bytes[length++] = static_cast<uint8_t>(field >> 8);
    bytes[length++] = static_cast<uint8_t>(field);
  }
  // Times divide by the rate.
  if (h.sampleRate <= 0) return false;

  uint32_t crc = 0;
  if (!m_reader.readBits(8, &crc)) return false;
  h.crcValid = flacCrc8(bytes, static_cast<size_t>(length)) == crc;
  *header = h;
  return true;
}

bool CFlacFrameParser::skipSubframe(const FlacFrameHeader& header, int channel) {
  uint32_t padding = 0, type = 0, wastedFlag = 0;
  if (!m_reader.readBits(1, &padding) || padding != 0) return false;
  if (!m_reader.readBits(6, &type)) return false;
  if (!m_reader.readBits(1, &wastedFlag)) return false;
  int wasted = 0;
  if (wastedFlag) {
    uint32_t u = 0;
    if (!m_reader.readUnary(&u, 64)) return false;
    wasted = static_cast<int>(u) + 1;
  }
  int width = header.bitsPerSample;
  // The side channel holds a difference and needs one more bit: 17 for 16-bit audio. It comes
  // first only in right/side.
  const bool side = (header.channelAssignment == 1 && channel == 1) ||
                    (header.channelAssignment == 3 && channel == 1) ||
                    (header.channelAssignment == 2 && channel == 0);
  if (side) ++width;
  // Wasted low bits are not stored per sample, so they narrow everything skipped below; a width of
  // zero or less is refused before the unsigned cast.
  width -= wasted;
  if (width <= 0) return false;
  const uint32_t w = static_cast<uint32_t>(width);

  int order = 0;
  if (type == 0) return m_reader.skipBits(w);
  if (type == 1) return m_reader.skipBits(static_cast<uint32_t>(header.blockSize) * w);
  if (type >= 8 && type <= 12) {
    // Fixed predictors: types 8 to 12 mean orders 0 to 4, with that many warm-up samples stored
    // raw.
    order = static_cast<int>(type & 7);
    if (!m_reader.skipBits(static_cast<uint32_t>(order) * w)) return false;
  } else if (type >= 32) {
    order = static_cast<int>(type & 31) + 1;
    if (!m_reader.skipBits(static_cast<uint32_t>(order) * w)) return false;
    uint32_t precision = 0, shift = 0;
    if (!m_reader.readBits(4, &precision) || precision == 15) return false;
    if (!m_reader.readBits(5, &shift)) return false;
    // The precision is stored less one: order 8 with a precision code of 11 skips 8 * 12 = 96 bits
    // of coefficients.
    if (!m_reader.skipBits(static_cast<uint32_t>(order) * (precision + 1))) return false;
  } else {
    return false;
  }
  uint32_t method = 0;
  if (!m_reader.readBits(2, &method) || method > 1) return false;
  return skipResidual(header, order, method == 1);
}

bool CFlacFrameParser::skipResidual(const FlacFrameHeader& header, int order,
                                    bool fiveBitParameters) {
  uint32_t partitionOrder = 0;
  if (!m_reader.readBits(4, &partitionOrder)) return false;
  const int partitionSamples = header.blockSize >> partitionOrder;
  // Keeps the first partition's count from going negative, as the warm-up samples are taken out of
  // it. A block of 4096 at partition order 3 has 8 partitions of 512; with predictor order 8 the
  // first holds 504.
  if (partitionOrder == 0 ? header.blockSize < order : partitionSamples < order) return false;
  const int parameterBits = fiveBitParameters ? 5 : 4;
  const uint32_t escape = fiveBitParameters ? 31 : 15;
  const uint32_t limit = m_unaryLimit;
  const int partitions = 1 << partitionOrder;
  for (int p = 0; p < partitions; ++p) {
    const int samples = partitionSamples - (p == 0 ? order : 0);
    uint32_t parameter = 0;
    if (!m_reader.readBits(parameterBits, &parameter)) return false;
    // The escape parameter replaces Rice codes with plain values of a stated width; a width of 0
    // takes no bits at all.
    if (parameter == escape) {
      uint32_t rawBits = 0;
      if (!m_reader.readBits(5, &rawBits)) return false;
      if (!m_reader.skipBits(static_cast<uint32_t>(samples) * rawBits)) return false;
      continue;
    }
    if (!m_reader.skipRiceCodes(samples, static_cast<int>(parameter), limit)) return false;
  }
  return true;
}

FlacWalk CFlacFrameParser::walkFrame(FlacFrameHeader* header, int64_t* end) {
  bool fixed = false;
  if (!findFrameSync(&fixed)) return FlacWalk::kNoSync;
  FlacFrameHeader h;
  const bool parsed = readFrameHeader(fixed, &h);
  if (!parsed) {
    header->position = h.position;
    return FlacWalk::kBadHeader;
  }
  *header = h;
  if (!h.crcValid) return FlacWalk::kBadHeader;
  // Equal minimum and maximum block sizes mark a fixed-size stream. A header of the other kind is
  // most likely a chance match inside audio data, so it is not walked.
  if (fixed != (m_minBlockSize == m_maxBlockSize)) return FlacWalk::kWrongStrategy;
  for (int channel = 0; channel < h.channels; ++channel)
    if (!skipSubframe(h, channel)) return FlacWalk::kBadFrame;
  m_reader.alignToByte();
  // The CRC-16 is stepped over, not compared, so kFrame vouches for the structure alone.
  if (!m_reader.skipBits(16) || !m_reader.tell(end)) return FlacWalk::kBadFrame;
  // *end is already written at this point, so callers may rely on it only with kFrame.
  if (*end - h.position > m_frameByteLimit) return FlacWalk::kBadFrame;
  return FlacWalk::kFrame;
}
