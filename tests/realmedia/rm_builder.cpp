// Hand-made RealMedia inputs.
#include "tests/realmedia/rm_builder.h"

#include <cstring>

#include "tests/support/byte_writer.h"

namespace rmtest {

namespace {

using aktest::ByteWriter;

// A chunk of version 0 around `body`.
Bytes chunk(const char* id, const Bytes& body, int32_t sizeError = 0) {
  // The size field counts the ten header bytes (id 4, size 4, version 2) as well as the body, so
  // an 8-byte body gives 18. The sum is made in 64 bits, which lets a negative sizeError lower it
  // before the cast.
  return ByteWriter()
      .fourcc(id)
      .be32(static_cast<uint32_t>(static_cast<int64_t>(body.size()) + 10 + sizeError))
      .be16(0)
      .bytes(body)
      .take();
}

Bytes packet(const PacketSpec& spec) {
  // The length field includes the packet's own 12-byte head, so a 20-byte payload gives 32. A
  // payload above 65523 bytes does not fit the 16-bit field.
  return ByteWriter()
      .be16(spec.version)
      .be16(spec.payload.size() + 12)
      .be16(spec.stream)
      .be32(spec.timestamp)
      .u8(0)
      .u8(spec.keyFrame ? 2 : 0)
      .bytes(spec.payload)
      .take();
}

}  // namespace

Bytes realAudioHeader(const RealAudioHeaderSpec& spec) {
  ByteWriter out;
  out.u8('.').u8('r').u8('a').u8(0xFD).be16(spec.version).be16(0);
  out.fourcc(spec.version == 5 ? ".ra5" : ".ra4").be32(0).be16(spec.version).be32(0);
  // The flavour lands at offset 22 from the signature and the coded frame size at 24, where
  // makeLpcRealistic patches them.
  out.be16(spec.flavor).be32(spec.codedFrameSize).fill(12);
  out.be16(spec.subPacketHeight).be16(spec.frameSize).be16(spec.subPacketSize).be16(0);
  if (spec.version == 5) {
    out.fill(6).be16(spec.sampleRate).be16(0).be16(spec.bitsPerSample).be16(spec.channels);
    // Padding first and cutting after gives exactly four characters for any length: "ab" becomes
    // "ab" and two spaces, "abcdef" becomes "abcd".
    out.text((spec.interleaver + "    ").substr(0, 4)).text((spec.codec + "    ").substr(0, 4));
    out.be32(0);
  } else {
    out.be16(spec.sampleRate).be16(0).be16(spec.bitsPerSample).be16(spec.channels);
    // Version 4 puts a one-byte length ahead of each name, so the names keep their own length, up
    // to 255.
    out.u8(spec.interleaver.size()).text(spec.interleaver);
    out.u8(spec.codec.size()).text(spec.codec).fill(3);
  }
  return out.be32(spec.codecData.size()).bytes(spec.codecData).take();
}

BuiltFile buildFile(const FileSpec& spec) {
  BuiltFile built;
  ByteWriter out;
  out.bytes(chunk(".RMF", ByteWriter().be32(0).be32(4).take()));
  if (spec.properties) {
    ByteWriter body;
    body.be32(spec.averageBitRate).be32(spec.averageBitRate).be32(spec.maxPacketSize).be32(0);
    body.be32(spec.packets.size()).be32(spec.durationMs).fill(12);  // preroll, offsets
    body.be16(spec.streams.size()).be16(0);
    out.bytes(chunk("PROP", body.take()));
  }
  ByteWriter content;
  // The empty third string still writes its zero length, which keeps the four fields in their
  // places.
  for (const char* text : {"title", "author", "", "comment"})
    content.be16(std::string(text).size()).text(text);
  // The error changes the size field alone; the body is written whole, so the next chunk does not
  // start where the field says.
  const Bytes contentChunk = chunk("CONT", content.take(), spec.contentSizeError);
  if (spec.content && !spec.contentLast) out.bytes(contentChunk);
  for (const StreamSpec& stream : spec.streams) {
    ByteWriter body;
    body.be16(stream.number).fill(28);
    const std::string name = "stream";
    body.u8(name.size()).text(name).u8(stream.mime.size()).text(stream.mime);
    body.be32(stream.typeSpecific.size()).bytes(stream.typeSpecific);
    out.bytes(chunk("MDPR", body.take()));
  }
  if (spec.content && spec.contentLast) out.bytes(contentChunk);

  ByteWriter packets;
  std::vector<size_t> relative;
  // Packets are laid out first with offsets relative to the first one, because the index written
  // ahead of them needs their file positions.
  for (const PacketSpec& p : spec.packets) {
    relative.push_back(packets.size());
    packets.bytes(packet(p));
  }
  // The index has to be sized before it is written: 10 bytes of chunk header, 10 of count, stream
  // and zero, then 14 an entry. Two entries take 48.
  const size_t indexSize = spec.index ? 20 + 14 * spec.indexSpec.packets.size() : 0;
  // The 18 bytes are the "DATA" chunk header plus the packet count and a zero word.
  const size_t dataStart = out.size() + indexSize + 18;
  for (size_t offset : relative) built.packetOffsets.push_back(dataStart + offset);
  if (spec.index) {
    ByteWriter body;
    body.be32(spec.indexSpec.packets.size()).be16(spec.indexSpec.stream).be32(0);
    // Each number must be below spec.packets.size(), as it picks both the timestamp and the
    // offset.
    for (size_t n : spec.indexSpec.packets)
      body.be16(0).be32(spec.packets[n].timestamp).be32(built.packetOffsets[n]).be32(n);
    out.bytes(chunk("INDX", body.take()));
  }
  out.bytes(
      chunk("DATA", ByteWriter().be32(spec.packets.size()).be32(0).bytes(packets.take()).take()));
  built.bytes = out.take();
  return built;
}

WAVEFORMATEX wave(DWORD rate, WORD channels, WORD bits, WORD cbSize) {
  WAVEFORMATEX format = {};
  format.nSamplesPerSec = rate;
  format.nChannels = channels;
  format.wBitsPerSample = bits;
  // Two channels of 16 bits give 4 bytes a frame, and at 8000 Hz a byte rate of 32000.
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  format.cbSize = cbSize;
  return format;
}

CMediaType inputType(const GUID& subtype, const WAVEFORMATEX& format, const Bytes& behind,
                     const GUID& major) {
  CMediaType type;
  type.SetType(&major);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  // The block grows by `behind`, while cbSize stays as the caller set it, so a test can make the
  // two disagree.
  BYTE* block = type.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + behind.size()));
  std::memcpy(block, &format, sizeof(WAVEFORMATEX));
  if (!behind.empty()) std::memcpy(block + sizeof(WAVEFORMATEX), behind.data(), behind.size());
  return type;
}

}  // namespace rmtest
