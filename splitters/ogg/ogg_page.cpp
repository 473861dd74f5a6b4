// Ogg pages and their reading.
#include "splitters/ogg/ogg_page.h"

#include <algorithm>
#include <cstring>

#include "platform/readers/endian.h"

namespace {
// Holds no terminating zero, so it is compared as exactly four bytes.
const uint8_t kCapturePattern[4] = {'O', 'g', 'g', 'S'};
}  // namespace

int64_t COggPage::granulePosition() const {
  // The field is little-endian and read as signed, so eight 0xFF bytes come out as -1, which
  // callers test for as a negative value.
  return static_cast<int64_t>(readLE64(m_header + 6));
}

uint32_t COggPage::serialNumber() const { return readLE32(m_header + 14); }

uint32_t COggPage::sequenceNumber() const { return readLE32(m_header + 18); }

COggPageReader::COggPageReader(ISourceByteStream* stream, IProgressiveDownload* download,
                               LONGLONG length)
    : m_reader(stream, download, length) {}

void COggPageReader::setPosition(LONGLONG position) {
  if (position < 0) position = 0;
  if (position > m_reader.length()) position = m_reader.length();
  // A failure left by an earlier read is dropped, so reading can start again from the new
  // position.
  m_reader.clearFailure();
  m_reader.seek(position);
}

bool COggPageReader::atCapturePattern() {
  const LONGLONG start = m_reader.tell();
  ByteReader bytes;
  const bool found = m_reader.view(4, &bytes) && std::memcmp(bytes.data(), kCapturePattern, 4) == 0;
  // The view is only a peek: the position is put back whether or not the pattern was there.
  setPosition(start);
  return found;
}

bool COggPageReader::resync() {
  // The pattern is looked for at each position in turn; where a read of
  // four bytes there would fail the search ends. Whole chunks are looked
  // through at once while they can be read, else position by position.
  const LONGLONG start = m_reader.tell();
  LONGLONG offset = 0;
  while (offset < kSyncWindow) {
    const LONGLONG positions = std::min<LONGLONG>(kSyncWindow - offset, kSyncChunk);
    // The three extra bytes let a pattern that starts at the chunk's last position be compared
    // whole, so one lying across two chunks is not missed.
    const size_t span = static_cast<size_t>(positions) + 3;
    setPosition(start + offset);
    ByteReader chunk;
    if (m_reader.remaining() >= static_cast<LONGLONG>(span) && m_reader.view(span, &chunk)) {
      const uint8_t* data = chunk.data();
      const uint8_t* end = data + positions;
      for (const uint8_t* p = data; p < end; ++p) {
        // Jumps to the next 'O' before comparing; the search stops at end, but the comparison may
        // run into the three extra bytes.
        p = static_cast<const uint8_t*>(std::memchr(p, 'O', static_cast<size_t>(end - p)));
        if (!p) break;
        if (std::memcmp(p, kCapturePattern, 4) == 0) {
          setPosition(start + offset + (p - data));
          return true;
        }
      }
    } else {
      for (LONGLONG i = 0; i < positions; ++i) {
        setPosition(start + offset + i);
        ByteReader bytes;
        if (!m_reader.view(4, &bytes)) {
          setPosition(start);
          return false;
        }
        if (std::memcmp(bytes.data(), kCapturePattern, 4) == 0) {
          setPosition(start + offset + i);
          return true;
        }
      }
    }
    offset += positions;
  }
  setPosition(start);
  return false;
}

bool COggPageReader::readPage(COggPage& page, bool withBody) {
  std::memset(page.m_header, 0, sizeof(page.m_header));
  page.m_lacing.clear();
  if (!resync()) return false;
  // Taken after resync, so it is the start of the page itself, not of any bytes skipped before it.
  page.m_position = m_reader.tell();
  if (!m_reader.read(page.m_header, COggPage::kHeaderSize) ||
      std::memcmp(page.m_header, kCapturePattern, 4) != 0)
    return false;
  const int count = page.segmentCount();
  uint8_t lacing[255];
  if (!m_reader.read(lacing, static_cast<size_t>(count))) return false;
  // The lacing values add up to the body size: 255, 255, 40 make 550 bytes.
  int sum = 0;
  page.m_lacing.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    page.m_lacing.push_back(lacing[i]);
    sum += lacing[i];
  }
  if (!withBody) {
    page.m_lacing.clear();
    // Moves to the page's end without reading the body. setPosition holds this to the file's
    // length, so a page cut off in its body still succeeds here, while with withBody its read
    // would fail.
    setPosition(m_reader.tell() + sum);
    return true;
  }
  // At most 255 x 255 bytes.
  if (!page.m_body.reset(sum)) return false;
  // A size of 0 would keep the whole capacity valid.
  page.m_body.m_size = sum;
  return sum == 0 || m_reader.read(page.m_body.m_data, static_cast<size_t>(sum));
}
