// Sample descriptions and the elementary stream descriptor of 'esds'
// (ISO/IEC 14496-1 descriptors: ES_Descriptor, DecoderConfigDescriptor,
// DecoderSpecificInfo).
#include "platform/isobmff/ap4_sample_descriptions.h"

#include <new>

#include "platform/isobmff/ap4_sample_entries.h"
#include "platform/readers/byte_reader.h"

namespace {

const uint8_t kEsDescriptorTag = 0x03;
const uint8_t kDecoderConfigTag = 0x04;
const uint8_t kDecoderSpecificInfoTag = 0x05;

// The next descriptor's tag and a view of its body, which must fit in `r`.
// Its size is coded in 7-bit groups, at most four.
bool readDescriptor(ByteReader& r, uint8_t* tag, ByteReader* body) {
  *tag = r.u8();
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = r.u8();
    size = size << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
    if (i == 3) return false;
  }
  if (!r.ok() || size > r.remaining()) return false;
  *body = r.sub(size);
  return r.ok();
}

// The first descriptor of `tag` among those in `r`.
bool findDescriptor(ByteReader r, uint8_t tag, ByteReader* body) {
  while (r.remaining() > 0) {
    uint8_t found;
    if (!readDescriptor(r, &found, body)) return false;
    if (found == tag) return true;
  }
  return false;
}

std::unique_ptr<AP4_SampleDescription> makeMpegAudioDescription(AP4_Atom* entry,
                                                                const AP4_Atom& esds) {
  ByteReader r(esds.GetPayload(), esds.GetPayloadSize());
  r.skip(4);  // version and flags
  uint8_t tag;
  ByteReader es;
  if (!readDescriptor(r, &tag, &es) || tag != kEsDescriptorTag) return nullptr;
  es.skip(2);  // ES_ID
  const uint8_t flags = es.u8();
  if (flags & 0x80) es.skip(2);  // dependsOn_ES_ID
  if (flags & 0x40) es.skip(es.u8());  // URL
  if (flags & 0x20) es.skip(2);  // OCR_ES_Id
  ByteReader config;
  if (!es.ok() || !findDescriptor(es, kDecoderConfigTag, &config)) return nullptr;
  const uint8_t objectType = config.u8();
  config.skip(1);  // stream type, upstream flag
  const uint32_t bufferSize = config.be24();
  const uint32_t maxBitrate = config.be32();
  const uint32_t avgBitrate = config.be32();
  if (!config.ok()) return nullptr;
  std::unique_ptr<AP4_MpegAudioSampleDescription> description(new (std::nothrow)
      AP4_MpegAudioSampleDescription(entry, objectType, bufferSize, maxBitrate, avgBitrate));
  ByteReader info;
  if (description && findDescriptor(config, kDecoderSpecificInfoTag, &info) &&
      AP4_FAILED(description->UseDecoderInfo().SetData(info.current(), info.remaining())))
    return nullptr;
  return description;
}

}  // namespace

std::unique_ptr<AP4_SampleDescription> AP4_MakeSampleDescription(AP4_Atom* entry) {
  const uint32_t type = entry->GetType();
  if (type == fourCC("enca"))
    return std::unique_ptr<AP4_SampleDescription>(new (std::nothrow) AP4_ProtectedSampleDescription(entry));
  if (type == fourCC("mp4a")) {
    const AP4_AudioSampleEntry* audio = dynamic_cast<AP4_AudioSampleEntry*>(entry);
    const AP4_Atom* esds = audio ? audio->GetEsdsAtom() : nullptr;
    if (esds)
      if (std::unique_ptr<AP4_SampleDescription> mpeg = makeMpegAudioDescription(entry, *esds))
        return mpeg;
  }
  return std::unique_ptr<AP4_SampleDescription>(new (std::nothrow) AP4_SampleDescription(entry));
}
