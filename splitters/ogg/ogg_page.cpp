// Ogg pages and their reading.
#include "splitters/ogg/ogg_page.h"

#include <cstring>

#include "platform/readers/endian.h"

namespace {
const uint8_t kCapturePattern[4] = {'O', 'g', 'g', 'S'};
}  // namespace

int64_t COggPage::granulePosition() const {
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
  m_reader.clearFailure();
  m_reader.seek(position);
}

bool COggPageReader::atCapturePattern() {
  const LONGLONG start = m_reader.tell();
  ByteReader bytes;
  const bool found = m_reader.view(4, &bytes) && std::memcmp(bytes.data(), kCapturePattern, 4) == 0;
  setPosition(start);
  return found;
}

bool COggPageReader::resync() {
  const LONGLONG start = m_reader.tell();
  for (int i = 0; i < kSyncWindow; ++i) {
    ByteReader bytes;
    if (!m_reader.view(4, &bytes)) break;
    if (std::memcmp(bytes.data(), kCapturePattern, 4) == 0) {
      setPosition(start + i);
      return true;
    }
    setPosition(start + i + 1);
  }
  setPosition(start);
  return false;
}

bool COggPageReader::readPage(COggPage& page, bool withBody) {
  std::memset(page.m_header, 0, sizeof(page.m_header));
  page.m_lacing.clear();
  if (!resync()) return false;
  page.m_position = m_reader.tell();
  if (!m_reader.read(page.m_header, COggPage::kHeaderSize) ||
      std::memcmp(page.m_header, kCapturePattern, 4) != 0)
    return false;
  const int count = page.segmentCount();
  uint8_t lacing[255];
  if (!m_reader.read(lacing, static_cast<size_t>(count))) return false;
  int sum = 0;
  page.m_lacing.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    page.m_lacing.push_back(lacing[i]);
    sum += lacing[i];
  }
  if (!withBody) {
    page.m_lacing.clear();
    setPosition(m_reader.tell() + sum);
    return true;
  }
  // At most 255 x 255 bytes.
  if (!page.m_body.reset(sum)) return false;
  // A size of 0 would keep the whole capacity valid.
  page.m_body.m_size = sum;
  return sum == 0 || m_reader.read(page.m_body.m_data, static_cast<size_t>(sum));
}
