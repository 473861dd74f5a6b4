// Files: the top-level boxes read from the stream.
#include "platform/isobmff/ap4_file.h"

#include <algorithm>
#include <new>

// Walks the top-level boxes of a stream, loading the file type and the movie and stepping over
// other boxes by size without reading their payloads. The constructor reads each header, fetches
// wanted payloads through readBytes and stops at the first 'moov'. It reports no error: a failure
// just ends the walk with what was found so far. readBytes returns null on failure, and allocates
// one byte for size 0 so that an empty payload is not mistaken for one.
std::unique_ptr<uint8_t[]> AP4_File::readBytes(AP4_ByteStream& stream, uint64_t position,
                                                size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes || AP4_FAILED(stream.Seek(position))) return nullptr;
  for (size_t done = 0; done < size;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size - done, 0x40000000u));
    if (AP4_FAILED(stream.Read(bytes.get() + done, piece))) return nullptr;
    done += piece;
  }
  return bytes;
}

AP4_File::AP4_File(AP4_ByteStream& stream) {
  uint64_t end = 0;
  if (AP4_FAILED(stream.GetSize(end))) return;
  uint64_t position = 0;
  while (position < end) {
    uint8_t bytes[16];
    const size_t available = static_cast<size_t>(std::min<uint64_t>(end - position, sizeof(bytes)));
    if (available < 8 || AP4_FAILED(stream.Seek(position)) || AP4_FAILED(stream.Read(bytes, 8)))
      return;
    // A 64-bit size follows a size of 1; a size of 0 reaches to the end.
    const uint32_t size32 = readBE32(bytes);
    const uint32_t type = readBE32(bytes + 4);
    const uint64_t left = end - position;
    uint64_t size = size32, headerSize = 8;
    if (size32 == 1) {
      // Continues right after the first 8 bytes, so no seek is needed.
      if (available < 16 || AP4_FAILED(stream.Read(bytes + 8, 8))) return;
      size = readBE64(bytes + 8);
      headerSize = 16;
    } else if (size32 == 0) {
      size = left;
    }
    if (type == fourCC("uuid")) headerSize += 16;
    // Keeps payloadSize from wrapping and makes each pass advance by at least 8 bytes, never
    // beyond the end.
    if (size < headerSize || size > left) return;
    const uint64_t payloadSize = size - headerSize;
    const uint64_t payloadStart = position + headerSize;

    if (type == fourCC("ftyp") && !m_fileType) {
      // Brands beyond the cap are not seen, but the walk still moves on by the full box size.
      const size_t kept = static_cast<size_t>(std::min<uint64_t>(payloadSize, kMaxFileTypeSize));
      m_fileTypeBytes = readBytes(stream, payloadStart, kept);
      if (!m_fileTypeBytes) return;
      if (kept >= 8) m_fileType.reset(new AP4_FtypAtom(m_fileTypeBytes.get(), kept));
    } else if (type == fourCC("moov")) {
      if (payloadSize > kMaxMovieSize) return;
      std::unique_ptr<uint8_t[]> payload = readBytes(stream, payloadStart, static_cast<size_t>(payloadSize));
      if (!payload) return;
      m_movie = AP4_Movie::Create(std::move(payload), static_cast<size_t>(payloadSize), &stream);
      return;
    }
    position += size;
  }
}

AP4_File::~AP4_File() {
  // The file type box points into m_fileTypeBytes, so it is deleted here, before the members' own
  // destruction frees those bytes.
  m_movie.reset();
  m_fileType.reset();
}
