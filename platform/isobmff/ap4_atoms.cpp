// Boxes, their headers, and the box factory.
#include "platform/isobmff/ap4_atoms.h"

#include <cstring>

#include "platform/isobmff/ap4_sample_entries.h"
#include "platform/readers/byte_reader.h"

namespace {

// Turns box bytes held in memory into a tree of typed boxes, and writes boxes back to a stream.
// AP4_MakeAtom chooses the class for a type; for a container it calls AP4_ParseChildren, which
// reads each header with AP4_ReadBoxHeader and calls AP4_MakeAtom again, so the two recurse down
// to the depth limit. Boxes point into the payload they were made from, so those bytes have to
// outlive the tree. The handler type and depth pass down in a copied AP4_ParseContext, so one
// track's values do not reach its siblings. A header that does not fit ends its list and keeps the
// boxes before it.
const uint64_t kMax32BitBox = 0xFFFFFFFFu;

bool isContainerType(uint32_t type) {
  static const uint32_t kContainers[] = {fourCC("moov"), fourCC("trak"), fourCC("mdia"),
                                         fourCC("minf"), fourCC("stbl"), fourCC("dinf"),
                                         fourCC("edts"), fourCC("wave")};
  for (uint32_t container : kContainers)
    if (type == container) return true;
  return false;
}

// The handler type of a 'trak' payload, found ahead of parsing it so that
// its sample descriptions are read as the track's kind; 0 when absent.
uint32_t findHandlerType(const uint8_t* trak, size_t size) {
  const uint8_t* mdia = nullptr;
  size_t mdiaSize = 0;
  for (size_t offset = 0; offset < size;) {
    AP4_BoxHeader header;
    if (!AP4_ReadBoxHeader(trak + offset, size - offset, &header)) return 0;
    if (header.type == fourCC("mdia")) {
      mdia = trak + offset + header.headerSize;
      mdiaSize = static_cast<size_t>(header.size) - header.headerSize;
      break;
    }
    // A header that was read has a size of at least 8 that fits in what is left, so the scan
    // advances each time and cannot pass the end.
    offset += static_cast<size_t>(header.size);
  }
  for (size_t offset = 0; mdia && offset < mdiaSize;) {
    AP4_BoxHeader header;
    if (!AP4_ReadBoxHeader(mdia + offset, mdiaSize - offset, &header)) return 0;
    if (header.type == fourCC("hdlr")) {
      ByteReader hdlr(mdia + offset + header.headerSize,
                      static_cast<size_t>(header.size) - header.headerSize);
      // The handler type sits at payload bytes 8 to 11, after version, flags and a 32-bit field.
      hdlr.skip(8);
      const uint32_t handler = hdlr.be32();
      return hdlr.ok() ? handler : 0;
    }
    offset += static_cast<size_t>(header.size);
  }
  return 0;
}

// A box whose fields read as `Atom` over the payload, or a plain box when
// they do not.
template <class Atom>
std::unique_ptr<AP4_Atom> makeFieldAtom(uint32_t type, const uint8_t* payload, size_t size,
                                        bool (*valid)(ByteReader&)) {
  // The check uses up its own reader; the constructor then reads the same bytes from the start and
  // need not handle a short payload.
  ByteReader fields(payload, size);
  if (!valid(fields)) return std::unique_ptr<AP4_Atom>(new AP4_Atom(type, payload, size));
  return std::unique_ptr<AP4_Atom>(new Atom(payload, size));
}

// Version 0 boxes hold 32-bit times, version 1 boxes 64-bit ones.
bool readTimes(ByteReader& r, uint32_t* timeScale, uint64_t* duration) {
  const uint8_t version = r.u8();
  r.skip(3);
  // Creation and modification times come first, 8 bytes each in version 1 and 4 in version 0. The
  // payload must therefore hold 4+16+4+8 = 32 bytes, or 4+8+4+4 = 20.
  if (version == 1) {
    r.skip(16);
    *timeScale = r.be32();
    *duration = r.be64();
  } else {
    r.skip(8);
    *timeScale = r.be32();
    *duration = r.be32();
  }
  return r.ok();
}

bool validTimes(ByteReader& r) {
  uint32_t timeScale;
  uint64_t duration;
  return readTimes(r, &timeScale, &duration);
}

bool validFtyp(ByteReader& r) {
  r.skip(8);
  return r.ok();
}

bool validTkhd(ByteReader& r) {
  const uint8_t version = r.u8();
  // The last 4 bytes are the track ID, so version 0 needs 16 bytes and version 1 needs 24.
  r.skip(3 + (version == 1 ? 16 : 8) + 4);
  return r.ok();
}

bool validHdlr(ByteReader& r) {
  r.skip(12);
  return r.ok();
}

}  // namespace

AP4_Atom::AP4_Atom(uint32_t type, const uint8_t* payload, size_t payloadSize)
    : m_type(type), m_payload(payload), m_payloadSize(payload ? payloadSize : 0) {}

AP4_Atom::~AP4_Atom() {}

uint64_t AP4_Atom::GetSize() const {
  // Widened to 64 bits first, so adding the header cannot wrap where size_t has 32 bits. A payload
  // of 0xFFFFFFF7 bytes still gets the 8-byte header; one byte more takes the 16-byte one.
  const uint64_t payload = m_payloadSize;
  return payload + 8 > kMax32BitBox ? payload + 16 : payload + 8;
}

AP4_Result AP4_Atom::Write(AP4_ByteStream& stream) const {
  const uint64_t size = GetSize();
  AP4_Result result;
  if (size > kMax32BitBox) {
    // A 32-bit size of 1 tells readers that the real size follows the type as 64 bits.
    result = stream.WriteUI32(1);
    if (AP4_SUCCEEDED(result)) result = stream.WriteUI32(m_type);
    if (AP4_SUCCEEDED(result)) result = stream.WriteUI64(size);
  } else {
    result = stream.WriteUI32(static_cast<uint32_t>(size));
    if (AP4_SUCCEEDED(result)) result = stream.WriteUI32(m_type);
  }
  // Written in pieces a 32-bit count can hold.
  const uint8_t* payload = m_payload;
  for (size_t left = m_payloadSize; AP4_SUCCEEDED(result) && left > 0;) {
    const uint32_t piece = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    result = stream.Write(payload, piece);
    payload += piece;
    left -= piece;
  }
  return result;
}

AP4_Atom* AP4_ContainerAtom::GetChild(size_t index) const {
  return index < m_children.size() ? m_children[index].get() : nullptr;
}

AP4_Atom* AP4_ContainerAtom::GetChild(uint32_t type, unsigned index) const {
  // The index drops only on a child of the right type. With children trak, mvhd, trak and index 1,
  // the first trak lowers it to 0, mvhd leaves it alone and the second trak is returned.
  for (const std::unique_ptr<AP4_Atom>& child : m_children)
    if (child->GetType() == type && index-- == 0) return child.get();
  return nullptr;
}

AP4_Atom* AP4_ContainerAtom::FindChild(const char* path) const {
  const AP4_ContainerAtom* container = this;
  for (const char* step = path;;) {
    // The length is tested first so that step[4] is inside the string. An empty path, or one
    // ending in '/', gives NULL here.
    if (std::strlen(step) < 4 || (step[4] != '\0' && step[4] != '/')) return nullptr;
    const char code[5] = {step[0], step[1], step[2], step[3], '\0'};
    // Only the first child of each type is followed; a path that fails below it is not retried in
    // a later sibling.
    AP4_Atom* child = container->GetChild(fourCC(code), 0);
    if (!child || step[4] == '\0') return child;
    container = dynamic_cast<const AP4_ContainerAtom*>(child);
    if (!container) return nullptr;
    step += 5;
  }
}

void AP4_ContainerAtom::AddChild(std::unique_ptr<AP4_Atom> child) {
  // The container owns the child, so this plain back pointer stays valid as long as the child is
  // held here. The child must not be null.
  child->m_parent = this;
  m_children.push_back(std::move(child));
}

AP4_FtypAtom::AP4_FtypAtom(const uint8_t* payload, size_t payloadSize)
    : AP4_Atom(fourCC("ftyp"), payload, payloadSize) {
  // Expects the 8 bytes validFtyp asks for. The rest is read as whole brands: 18 bytes give two,
  // and the last 2 bytes are ignored.
  ByteReader r(payload, payloadSize);
  m_majorBrand = r.be32();
  m_minorVersion = r.be32();
  while (r.remaining() >= 4) m_compatibleBrands.push_back(r.be32());
}

bool AP4_FtypAtom::HasBrand(uint32_t brand) const {
  if (brand == m_majorBrand) return true;
  for (uint32_t compatible : m_compatibleBrands)
    if (compatible == brand) return true;
  return false;
}

AP4_TimeScaledAtom::AP4_TimeScaledAtom(uint32_t type, const uint8_t* payload, size_t payloadSize)
    : AP4_Atom(type, payload, payloadSize) {
  ByteReader r(payload, payloadSize);
  readTimes(r, &m_timeScale, &m_duration);
}

AP4_TkhdAtom::AP4_TkhdAtom(const uint8_t* payload, size_t payloadSize)
    : AP4_Atom(fourCC("tkhd"), payload, payloadSize) {
  ByteReader r(payload, payloadSize);
  const uint8_t version = r.u8();
  // Puts the reader on the track ID, at byte 12 in version 0 and byte 20 in version 1.
  r.skip(3 + (version == 1 ? 16 : 8));
  m_trackId = r.be32();
}

AP4_HdlrAtom::AP4_HdlrAtom(const uint8_t* payload, size_t payloadSize)
    : AP4_Atom(fourCC("hdlr"), payload, payloadSize) {
  ByteReader r(payload, payloadSize);
  r.skip(8);
  m_handlerType = r.be32();
}

bool AP4_ReadBoxHeader(const uint8_t* data, size_t available, AP4_BoxHeader* header) {
  ByteReader r(data, available);
  const uint32_t size32 = r.be32();
  header->type = r.be32();
  if (!r.ok()) return false;
  header->headerSize = 8;
  if (size32 == 1) {
    header->size = r.be64();
    if (!r.ok()) return false;
    header->headerSize = 16;
  } else if (size32 == 0) {
    header->size = available;
  } else {
    header->size = size32;
  }
  // The user type counts as header, making it 24 or 32 bytes, so the payload begins after it.
  if (header->type == fourCC("uuid")) header->headerSize += 16;
  // Callers subtract headerSize from size and narrow the result to size_t without checks of their
  // own; both rely on this test. A stated size of 5, for instance, fails because it is below 8.
  return header->size >= header->headerSize && header->size <= available;
}

bool AP4_BoxesTile(const uint8_t* data, size_t size) {
  // Steps over whole boxes, then accepts what is left only if it is under 8 bytes and all zero.
  // Four zeros after the last box pass, eight do not, and empty input counts as tiled.
  size_t offset = 0;
  while (size - offset >= 8) {
    AP4_BoxHeader header;
    // A size of 0 would reach any end: it proves nothing.
    if (readBE32(data + offset) == 0 || !AP4_ReadBoxHeader(data + offset, size - offset, &header))
      break;
    offset += static_cast<size_t>(header.size);
  }
  // QuickTime ends some lists with a 32-bit zero.
  for (; offset < size; ++offset)
    if (data[offset] != 0 || size - offset >= 8) return false;
  return true;
}

std::unique_ptr<AP4_Atom> AP4_MakeAtom(uint32_t type, const uint8_t* payload, size_t payloadSize,
                                       const AP4_ParseContext& context) {
  if (isContainerType(type)) {
    std::unique_ptr<AP4_ContainerAtom> container(new AP4_ContainerAtom(type, payload, payloadSize));
    AP4_ParseContext inner = context;
    // Looked up before the children are parsed, so the sample descriptions get the right kind
    // wherever 'hdlr' stands inside 'mdia'.
    if (type == fourCC("trak")) inner.handlerType = findHandlerType(payload, payloadSize);
    // Bounds the recursion on deeply nested input: a container met at depth 15 becomes 16 and is
    // parsed, one met at depth 16 is kept with no children.
    if (++inner.depth <= AP4_ParseContext::kMaxDepth) AP4_ParseChildren(*container, 0, inner);
    return container;
  }
  if (type == fourCC("stsd"))
    return std::unique_ptr<AP4_Atom>(new AP4_StsdAtom(payload, payloadSize, context));
  if (type == fourCC("ftyp")) return makeFieldAtom<AP4_FtypAtom>(type, payload, payloadSize, validFtyp);
  if (type == fourCC("mvhd")) return makeFieldAtom<AP4_MvhdAtom>(type, payload, payloadSize, validTimes);
  if (type == fourCC("mdhd")) return makeFieldAtom<AP4_MdhdAtom>(type, payload, payloadSize, validTimes);
  if (type == fourCC("tkhd")) return makeFieldAtom<AP4_TkhdAtom>(type, payload, payloadSize, validTkhd);
  if (type == fourCC("hdlr")) return makeFieldAtom<AP4_HdlrAtom>(type, payload, payloadSize, validHdlr);
  // Unknown types are kept as plain boxes, so they still show up among their parent's children.
  return std::unique_ptr<AP4_Atom>(new AP4_Atom(type, payload, payloadSize));
}

void AP4_ParseChildren(AP4_ContainerAtom& parent, size_t offset, const AP4_ParseContext& context) {
  const uint8_t* payload = parent.GetPayload();
  const size_t size = parent.GetPayloadSize();
  while (offset < size) {
    AP4_BoxHeader header;
    // Children already added stay in the parent; the remaining bytes are still reachable through
    // its payload.
    if (!AP4_ReadBoxHeader(payload + offset, size - offset, &header)) return;
    const size_t boxSize = static_cast<size_t>(header.size);
    parent.AddChild(AP4_MakeAtom(header.type, payload + offset + header.headerSize,
                                 boxSize - header.headerSize, context));
    offset += boxSize;
  }
}
