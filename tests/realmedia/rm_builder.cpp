// Hand-made RealMedia inputs.
#include "tests/realmedia/rm_builder.h"

namespace rmtest {

void appendBE(Bytes* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i)
    out->push_back(i < 8 ? static_cast<BYTE>(value >> (8 * i)) : 0);
}

namespace {

void appendText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

void appendBytes(Bytes* out, const Bytes& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// A chunk of version 0 around `body`.
Bytes chunk(const char* id, const Bytes& body, int32_t sizeError = 0) {
  Bytes out;
  appendText(&out, id);
  appendBE(&out, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + 10 + sizeError), 4);
  appendBE(&out, 0, 2);
  appendBytes(&out, body);
  return out;
}

Bytes packet(const PacketSpec& spec) {
  Bytes out;
  appendBE(&out, spec.version, 2);
  appendBE(&out, spec.payload.size() + 12, 2);
  appendBE(&out, spec.stream, 2);
  appendBE(&out, spec.timestamp, 4);
  out.push_back(0);
  out.push_back(spec.keyFrame ? 2 : 0);
  appendBytes(&out, spec.payload);
  return out;
}

}  // namespace

Bytes realAudioHeader(const RealAudioHeaderSpec& spec) {
  Bytes out = {'.', 'r', 'a', 0xFD};
  appendBE(&out, spec.version, 2);
  appendBE(&out, 0, 2);
  appendText(&out, spec.version == 5 ? ".ra5" : ".ra4");
  appendBE(&out, 0, 4);             // data size
  appendBE(&out, spec.version, 2);  // header version
  appendBE(&out, 0, 4);             // header size
  appendBE(&out, spec.flavor, 2);
  appendBE(&out, spec.codedFrameSize, 4);
  appendBE(&out, 0, 12);
  appendBE(&out, spec.subPacketHeight, 2);
  appendBE(&out, spec.frameSize, 2);
  appendBE(&out, spec.subPacketSize, 2);
  appendBE(&out, 0, 2);
  if (spec.version == 5) {
    appendBE(&out, 0, 6);
    appendBE(&out, spec.sampleRate, 2);
    appendBE(&out, 0, 2);
    appendBE(&out, spec.bitsPerSample, 2);
    appendBE(&out, spec.channels, 2);
    appendText(&out, (spec.interleaver + "    ").substr(0, 4));
    appendText(&out, (spec.codec + "    ").substr(0, 4));
    appendBE(&out, 0, 4);
  } else {
    appendBE(&out, spec.sampleRate, 2);
    appendBE(&out, 0, 2);
    appendBE(&out, spec.bitsPerSample, 2);
    appendBE(&out, spec.channels, 2);
    out.push_back(static_cast<BYTE>(spec.interleaver.size()));
    appendText(&out, spec.interleaver);
    out.push_back(static_cast<BYTE>(spec.codec.size()));
    appendText(&out, spec.codec);
    appendBE(&out, 0, 3);
  }
  appendBE(&out, spec.codecData.size(), 4);
  appendBytes(&out, spec.codecData);
  return out;
}

BuiltFile buildFile(const FileSpec& spec) {
  BuiltFile built;
  Bytes& out = built.bytes;
  Bytes header;
  appendBE(&header, 0, 4);  // file version
  appendBE(&header, 4, 4);  // headers
  appendBytes(&out, chunk(".RMF", header));
  if (spec.properties) {
    Bytes body;
    appendBE(&body, spec.averageBitRate, 4);
    appendBE(&body, spec.averageBitRate, 4);
    appendBE(&body, spec.maxPacketSize, 4);
    appendBE(&body, 0, 4);
    appendBE(&body, spec.packets.size(), 4);
    appendBE(&body, spec.durationMs, 4);
    appendBE(&body, 0, 12);  // preroll, index and data offsets
    appendBE(&body, spec.streams.size(), 2);
    appendBE(&body, 0, 2);
    appendBytes(&out, chunk("PROP", body));
  }
  Bytes content;
  for (const char* text : {"title", "author", "", "comment"}) {
    appendBE(&content, std::string(text).size(), 2);
    appendText(&content, text);
  }
  if (spec.content && !spec.contentLast)
    appendBytes(&out, chunk("CONT", content, spec.contentSizeError));
  for (const StreamSpec& stream : spec.streams) {
    Bytes body;
    appendBE(&body, stream.number, 2);
    appendBE(&body, 0, 28);
    const std::string name = "stream";
    body.push_back(static_cast<BYTE>(name.size()));
    appendText(&body, name);
    body.push_back(static_cast<BYTE>(stream.mime.size()));
    appendText(&body, stream.mime);
    appendBE(&body, stream.typeSpecific.size(), 4);
    appendBytes(&body, stream.typeSpecific);
    appendBytes(&out, chunk("MDPR", body));
  }
  if (spec.content && spec.contentLast)
    appendBytes(&out, chunk("CONT", content, spec.contentSizeError));
  Bytes packets;
  std::vector<size_t> relative;
  for (const PacketSpec& p : spec.packets) {
    relative.push_back(packets.size());
    appendBytes(&packets, packet(p));
  }
  size_t indexSize = 0;
  if (spec.index) indexSize = 10 + 10 + 14 * spec.indexSpec.packets.size();
  const size_t dataStart = out.size() + indexSize + 18;
  for (size_t offset : relative) built.packetOffsets.push_back(dataStart + offset);
  if (spec.index) {
    Bytes body;
    appendBE(&body, spec.indexSpec.packets.size(), 4);
    appendBE(&body, spec.indexSpec.stream, 2);
    appendBE(&body, 0, 4);
    for (size_t n : spec.indexSpec.packets) {
      appendBE(&body, 0, 2);
      appendBE(&body, spec.packets[n].timestamp, 4);
      appendBE(&body, built.packetOffsets[n], 4);
      appendBE(&body, n, 4);
    }
    appendBytes(&out, chunk("INDX", body));
  }
  Bytes data;
  appendBE(&data, spec.packets.size(), 4);
  appendBE(&data, 0, 4);
  appendBytes(&data, packets);
  appendBytes(&out, chunk("DATA", data));
  return built;
}

}  // namespace rmtest
