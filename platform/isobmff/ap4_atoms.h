// Boxes ("atoms"): a box is its type and its payload, a view into the bytes
// the movie holds; container boxes list their children, and the boxes the
// tracks need read their fields. Every box lies inside its parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/isobmff/ap4_byte_stream.h"
#include "platform/isobmff/ap4_types.h"

class AP4_ContainerAtom;

class AP4_Atom {
 public:
  // A box over `payload`, which must outlive it.
  AP4_Atom(uint32_t type, const uint8_t* payload, size_t payloadSize);
  virtual ~AP4_Atom();
  AP4_Atom(const AP4_Atom&) = delete;
  AP4_Atom& operator=(const AP4_Atom&) = delete;

  uint32_t GetType() const { return m_type; }
  const uint8_t* GetPayload() const { return m_payload; }
  size_t GetPayloadSize() const { return m_payloadSize; }
  // The size Write writes: an 8-byte header (16 when the size needs 64
  // bits) and the payload.
  uint64_t GetSize() const;
  // Writes the header and the payload as the file holds it, children
  // included.
  AP4_Result Write(AP4_ByteStream& stream) const;
  AP4_ContainerAtom* GetParent() const { return m_parent; }

 private:
  friend class AP4_ContainerAtom;
  uint32_t m_type;
  const uint8_t* m_payload;
  size_t m_payloadSize;
  AP4_ContainerAtom* m_parent = nullptr;
};

class AP4_ContainerAtom : public AP4_Atom {
 public:
  using AP4_Atom::AP4_Atom;

  size_t GetChildCount() const { return m_children.size(); }
  AP4_Atom* GetChild(size_t index) const;
  // The index-th child of the type; NULL when there is none.
  AP4_Atom* GetChild(uint32_t type, unsigned index) const;
  // The first box down a path of types separated by '/'
  // ("mdia/minf/stbl/stsd"), through container boxes; NULL when a step is
  // missing.
  AP4_Atom* FindChild(const char* path) const;
  void AddChild(std::unique_ptr<AP4_Atom> child);

 private:
  std::vector<std::unique_ptr<AP4_Atom>> m_children;
};

// The boxes below read their fields when made; a payload too short for its
// fields makes a plain AP4_Atom instead (see AP4_MakeAtom).

class AP4_FtypAtom : public AP4_Atom {
 public:
  AP4_FtypAtom(const uint8_t* payload, size_t payloadSize);
  uint32_t GetMajorBrand() const { return m_majorBrand; }
  uint32_t GetMinorVersion() const { return m_minorVersion; }
  const std::vector<uint32_t>& GetCompatibleBrands() const { return m_compatibleBrands; }
  bool HasBrand(uint32_t brand) const;

 private:
  uint32_t m_majorBrand = 0;
  uint32_t m_minorVersion = 0;
  std::vector<uint32_t> m_compatibleBrands;
};

// A header box with a time scale and a duration in it ('mvhd', 'mdhd'):
// 32-bit times in version 0, 64-bit ones in version 1.
class AP4_TimeScaledAtom : public AP4_Atom {
 public:
  AP4_TimeScaledAtom(uint32_t type, const uint8_t* payload, size_t payloadSize);
  uint32_t GetTimeScale() const { return m_timeScale; }
  uint64_t GetDuration() const { return m_duration; }
  // The duration in milliseconds; 0 for a time scale of 0.
  uint64_t GetDurationMs() const { return AP4_ConvertTime(m_duration, m_timeScale, 1000); }

 private:
  uint32_t m_timeScale = 0;
  uint64_t m_duration = 0;
};

class AP4_MvhdAtom : public AP4_TimeScaledAtom {
 public:
  AP4_MvhdAtom(const uint8_t* payload, size_t payloadSize)
      : AP4_TimeScaledAtom(fourCC("mvhd"), payload, payloadSize) {}
};

class AP4_MdhdAtom : public AP4_TimeScaledAtom {
 public:
  AP4_MdhdAtom(const uint8_t* payload, size_t payloadSize)
      : AP4_TimeScaledAtom(fourCC("mdhd"), payload, payloadSize) {}
};

class AP4_TkhdAtom : public AP4_Atom {
 public:
  AP4_TkhdAtom(const uint8_t* payload, size_t payloadSize);
  uint32_t GetTrackId() const { return m_trackId; }

 private:
  uint32_t m_trackId = 0;
};

class AP4_HdlrAtom : public AP4_Atom {
 public:
  AP4_HdlrAtom(const uint8_t* payload, size_t payloadSize);
  uint32_t GetHandlerType() const { return m_handlerType; }

 private:
  uint32_t m_handlerType = 0;
};

// One box header read from memory.
struct AP4_BoxHeader {
  uint32_t type = 0;
  size_t headerSize = 0;
  // The whole box, header included.
  uint64_t size = 0;
};

// Reads the header of the box at data[0], which has `available` bytes up
// to the end of its parent. A size of 0 reaches to that end, a size of 1
// is followed by a 64-bit size, and a 'uuid' box has its 16-byte user type
// in the header. False when the header or the box does not fit.
bool AP4_ReadBoxHeader(const uint8_t* data, size_t available, AP4_BoxHeader* header);

// Whether the bytes are a sequence of whole boxes of explicit sizes, up to
// at most 7 zero bytes at the end.
bool AP4_BoxesTile(const uint8_t* data, size_t size);

// What box parsing needs to know about where it is.
struct AP4_ParseContext {
  // The handler of the track being parsed; 0 outside a track.
  uint32_t handlerType = 0;
  // How many container boxes enclose the ones being parsed; boxes nested
  // deeper than kMaxDepth are kept without their children.
  int depth = 0;
  static constexpr int kMaxDepth = 16;
};

// The box of `type` over the payload: a container with its children, a
// sample description box with its entries, a box with fields, or a plain
// box.
std::unique_ptr<AP4_Atom> AP4_MakeAtom(uint32_t type, const uint8_t* payload, size_t payloadSize,
                                       const AP4_ParseContext& context);

// Adds to `parent` the boxes in its payload from byte `offset` on, up to
// the first that does not fit.
void AP4_ParseChildren(AP4_ContainerAtom& parent, size_t offset, const AP4_ParseContext& context);
