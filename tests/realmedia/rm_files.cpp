// Real RealMedia files reworked for the suites.
#include "tests/realmedia/rm_files.h"

#include <algorithm>
#include <cstring>

#include "framework/codecs/aac_config.h"
#include "framework/codecs/adts_header.h"
#include "platform/readers/endian.h"
#include "tests/support/byte_writer.h"

namespace rmtest {

// This scans byte by byte and does not walk the chunks, so the first match wins even inside a
// body. Adding 4 to the index, not subtracting it from the size, keeps files under four bytes from
// wrapping.
size_t findChunk(const Bytes& file, const char* id) {
  for (size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::memcmp(&file[i], id, 4) == 0) return i;
  return file.size();
}

std::vector<FilePacket> filePackets(const Bytes& file) {
  std::vector<FilePacket> packets;
  const size_t data = findChunk(file, "DATA");
  // Without a "DATA" chunk the start is already past the end, so the result is empty.
  for (size_t at = data + 18; at + 12 <= file.size();) {
    FilePacket p;
    p.offset = at;
    if (readBE16(&file[at]) > 1) break;
    p.length = readBE16(&file[at + 2]);
    p.stream = readBE16(&file[at + 4]);
    p.timestamp = readBE32(&file[at + 6]);
    p.flags = file[at + 11];
    // A length below 12 cannot cover the head, and 0 would keep the loop in place for ever. A
    // packet cut off by the end of the file is left out.
    if (p.length < 12 || at + p.length > file.size()) break;
    packets.push_back(p);
    at += p.length;
  }
  return packets;
}

bool makeLpcRealistic(Bytes* file, int stream) {
  const size_t header = findChunk(*file, ".ra\xFD");
  const size_t code = findChunk(*file, "lpcJ");
  // The 28 bytes reach to the end of the coded frame size at offset 24, the last header field
  // patched below.
  if (header + 28 > file->size() || code >= file->size()) return false;
  aktest::patchBE(file, header + 22, 0, 2);   // flavour
  aktest::patchBE(file, header + 24, 20, 4);  // coded frame size
  std::memcpy(&(*file)[code], "14_4", 4);
  uint32_t time = 0;
  // The packet list is taken before patching; only times change, so its offsets stay valid. The
  // chosen packets get 0, 20, 40 and so on.
  for (const FilePacket& p : filePackets(*file)) {
    if (stream >= 0 && p.stream != stream) continue;
    aktest::patchBE(file, p.offset + 6, time, 4);
    time += 20;
  }
  return true;
}

bool insertIndex(Bytes* file, uint16_t stream, size_t every) {
  const size_t data = findChunk(*file, "DATA");
  const size_t properties = findChunk(*file, "PROP");
  if (data >= file->size() || properties >= file->size()) return false;
  std::vector<FilePacket> entries;
  size_t n = 0;
  // The counter moves only for packets of this stream, so `every` = 3 picks its packets 0, 3 and
  // 6. `every` must not be 0.
  for (const FilePacket& p : filePackets(*file))
    if (p.stream == stream && n++ % every == 0) entries.push_back(p);
  const size_t size = 20 + 14 * entries.size();
  aktest::ByteWriter index;
  index.fourcc("INDX").be32(size).be16(0).be32(entries.size()).be16(stream).be32(0);
  // Offsets were read before the insertion, so each is moved on by the size of the chunk about to
  // go in.
  for (size_t i = 0; i < entries.size(); ++i)
    index.be16(0).be32(entries[i].timestamp).be32(entries[i].offset + size).be32(i);
  const Bytes chunk = index.take();
  file->insert(file->begin() + static_cast<std::ptrdiff_t>(data), chunk.begin(), chunk.end());
  // The position of "PROP" was also found before the insertion, so that chunk has to lie ahead of
  // "DATA". A data offset of 0 is left at 0.
  const uint32_t dataOffset = readBE32(&(*file)[properties + 42]);
  if (dataOffset) aktest::patchBE(file, properties + 42, dataOffset + size, 4);
  return true;
}

bool renumberAndSwapStreams(Bytes* file, uint16_t (*streamOf)(uint16_t payloadLength)) {
  // This runs before the chunk checks, so the packets are already renumbered when false is
  // returned.
  for (const FilePacket& p : filePackets(*file))
    aktest::patchBE(file, p.offset + 4, streamOf(static_cast<uint16_t>(p.length - 12)), 2);
  const size_t first = findChunk(*file, "MDPR");
  if (first >= file->size()) return false;
  const size_t firstSize = readBE32(&(*file)[first + 4]);
  const size_t second = first + firstSize;
  if (second + 8 > file->size() || std::memcmp(&(*file)[second], "MDPR", 4) != 0) return false;
  const size_t secondSize = readBE32(&(*file)[second + 4]);
  // Both chunks are copied out because their sizes may differ. With sizes 100 and 80, the second
  // goes to `first` and the first to `first` + 80; the pair still ends at 180, so nothing behind
  // it moves.
  const Bytes a(file->begin() + first, file->begin() + second);
  const Bytes b(file->begin() + second, file->begin() + second + secondSize);
  std::copy(b.begin(), b.end(), file->begin() + first);
  std::copy(a.begin(), a.end(), file->begin() + first + secondSize);
  return true;
}

bool buildAacRealMedia(const Bytes& adts, AacRealMedia* out) {
  AdtsHeader first;
  for (size_t at = 0; at + kAdtsShortHeaderLength <= adts.size();) {
    AdtsHeader header;
    // Nine bytes are the longest ADTS header, the one with a CRC; near the end of the input fewer
    // are offered.
    const int available = static_cast<int>(std::min<size_t>(adts.size() - at, 9));
    if (!decodeAdtsHeader(&adts[at], available, &header) || at + header.frameLength > adts.size())
      return false;
    // An empty list marks the first frame, whose header describes the whole stream, so `out` must
    // come in without access units.
    if (out->accessUnits.empty()) first = header;
    out->accessUnits.emplace_back(adts.begin() + at + header.headerLength(),
                                  adts.begin() + at + header.frameLength);
    at += header.frameLength;
  }
  if (out->accessUnits.empty()) return false;
  out->sampleRate = first.sampleRate();
  out->channels = first.channelConfiguration;
  BYTE config[kMaxAudioSpecificConfigLength];
  const int configLength =
      makeAudioSpecificConfig(out->sampleRate, first.profile, out->channels, config);

  RealAudioHeaderSpec header;
  header.version = 5;
  header.codec = "raac";
  header.interleaver = "vbrf";
  header.sampleRate = static_cast<uint16_t>(out->sampleRate);
  header.channels = static_cast<uint16_t>(out->channels);
  header.codedFrameSize = 0;
  header.subPacketHeight = 0;
  header.frameSize = 0;
  header.codecData.push_back(2);
  header.codecData.insert(header.codecData.end(), config, config + configLength);

  FileSpec spec;
  spec.streams.push_back({0, "audio/x-pn-realaudio", realAudioHeader(header)});
  spec.averageBitRate = 128000;
  // The step uses the old n before n moves on through 1, 2, 3. Seven units give packets starting
  // at 0, 1, 3 and 6, the last cut to the one unit left.
  for (size_t unit = 0, n = 1; unit < out->accessUnits.size(); unit += n, n = n % 3 + 1) {
    const size_t count = std::min(n, out->accessUnits.size() - unit);
    aktest::ByteWriter payload;
    // The table's length is given in bits, 16 for each size: three units give 48.
    payload.be16(16 * count);
    for (size_t i = 0; i < count; ++i) payload.be16(out->accessUnits[unit + i].size());
    for (size_t i = 0; i < count; ++i) payload.bytes(out->accessUnits[unit + i]);
    // A unit is 1024 samples, and half the rate is added to round to the nearest millisecond: unit
    // 3 at 44100 Hz is 69.66 ms and gives 70. The product needs 64 bits from unit 4195 on.
    const uint32_t ms = static_cast<uint32_t>(
        (static_cast<uint64_t>(unit) * 1024 * 1000 + out->sampleRate / 2) / out->sampleRate);
    spec.packets.push_back({0, ms, true, payload.take()});
    out->packetFirstUnits.push_back(unit);
  }
  out->file = buildFile(spec).bytes;
  return true;
}

}  // namespace rmtest
