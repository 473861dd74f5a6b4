// The frame synchroniser.
#include "platform/valib/stream_buffer.h"

#include <cstring>
#include <new>

namespace valib {

StreamBuffer::StreamBuffer() {}

bool StreamBuffer::setParser(const HeaderParser* parser) {
  // Resetting before the checks means that a rejected parser also ends the use of the previous
  // one.
  reset();
  if (!parser) return false;
  const size_t header = parser->headerSize(), frame = parser->maxFrameSize();
  if (header == 0 || header > kMaxHeaderSize || frame == 0 || frame > kMaxFrameSize) return false;
  try {
    // Room for the largest request load() makes: a whole frame plus the header that confirms it. A
    // parser with 24-byte headers and 8192-byte frames gets 8216 bytes.
    m_data.assign(frame + header, 0);
    m_syncHeader.assign(header, 0);
  } catch (const std::bad_alloc&) {
    reset();
    return false;
  }
  m_parser = parser;
  for (int b = 0; b < 256; ++b) m_canStart[b] = parser->canStartWith(static_cast<uint8_t>(b));
  return true;
}

void StreamBuffer::reset() {
  resetSync();
  m_parser = nullptr;
  m_data.clear();
  m_syncHeader.clear();
}

void StreamBuffer::resetSync() {
  m_begin = m_end = 0;
  m_skip = 0;
  m_inSync = false;
  m_frameReady = false;
  m_info = HeaderInfo();
}

bool StreamBuffer::fill(size_t need, const uint8_t** data, const uint8_t* end) {
  if (held() >= need) return true;
  if (need > m_data.size()) return false;
  // Held bytes move to the front only when the request would run past the buffer's end, so
  // pointers into the buffer do not survive a fill.
  if (m_begin + need > m_data.size()) {
    std::memmove(m_data.data(), m_data.data() + m_begin, held());
    m_end -= m_begin;
    m_begin = 0;
  }
  const size_t available = static_cast<size_t>(end - *data);
  // Only the shortfall is copied; with 10 bytes held and 24 needed, 14 are taken and the rest
  // stays in the caller's input.
  const size_t wanted = need - held();
  const size_t n = available < wanted ? available : wanted;
  std::memcpy(m_data.data() + m_end, *data, n);
  m_end += n;
  *data += n;
  return held() >= need;
}

bool StreamBuffer::skip(const uint8_t** data, const uint8_t* end) {
  size_t n = held() < m_skip ? held() : m_skip;
  m_begin += n;
  m_skip -= n;
  const size_t available = static_cast<size_t>(end - *data);
  n = available < m_skip ? available : m_skip;
  *data += n;
  m_skip -= n;
  return m_skip == 0;
}

void StreamBuffer::dropFrame() {
  if (!m_frameReady) return;
  // The frame's bytes stay in place until this point, and the step relies on m_info still
  // describing that frame.
  m_begin += m_info.frameSize;
  m_frameReady = false;
}

void StreamBuffer::takeFrame(const HeaderInfo& info) {
  m_info = info;
  std::memcpy(m_syncHeader.data(), m_data.data() + m_begin, m_syncHeader.size());
  m_inSync = true;
  m_frameReady = true;
}

bool StreamBuffer::parseAt(HeaderInfo* info) const {
  if (!m_parser->parseHeader(m_data.data() + m_begin, info)) return false;
  // A burst to step over is never buffered whole, so it has no upper limit, but size 0 would make
  // load() parse the same bytes forever.
  if (!info->audio) return info->frameSize > 0;
  return info->frameSize >= m_parser->headerSize() && info->frameSize <= m_parser->maxFrameSize();
}

void StreamBuffer::skipToNextStart(const uint8_t** data, const uint8_t* end) {
  m_inSync = false;
  // The first byte goes unconditionally, since it may be a valid start whose header was just
  // rejected.
  ++m_begin;
  while (m_begin < m_end && !m_canStart[m_data[m_begin]]) ++m_begin;
  if (m_begin < m_end) return;
  // With nothing held, the search goes on in the input itself and copies no rejected bytes.
  m_begin = m_end = 0;
  const uint8_t* p = *data;
  while (p < end && !m_canStart[*p]) ++p;
  *data = p;
}

bool StreamBuffer::load(const uint8_t** data, const uint8_t* end) {
  if (!m_parser) {
    *data = end;
    return false;
  }
  dropFrame();
  const size_t header = m_parser->headerSize();
  for (;;) {
    // A skip can span several calls: m_skip keeps the remainder, and no header is parsed until it
    // reaches 0.
    if (m_skip > 0 && !skip(data, end)) return false;
    if (!fill(header, data, end)) return false;
    HeaderInfo info;
    if (!parseAt(&info)) {
      skipToNextStart(data, end);
      continue;
    }
    // A frame of another stream: it may start one, once confirmed.
    if (m_inSync && !m_parser->compareHeaders(m_syncHeader.data(), m_data.data() + m_begin))
      m_inSync = false;
    if (!info.audio) {
      m_skip = info.frameSize;
      continue;
    }
    if (m_inSync) {
      if (!fill(info.frameSize, data, end)) return false;
    } else {
      // The confirming header stays held behind the frame and becomes the start of the next one
      // once dropFrame() has run.
      if (!fill(info.frameSize + header, data, end)) return false;
      const uint8_t* first = m_data.data() + m_begin;
      if (!m_parser->compareHeaders(first, first + info.frameSize)) {
        skipToNextStart(data, end);
        continue;
      }
    }
    takeFrame(info);
    return true;
  }
}

bool StreamBuffer::flush() {
  if (!m_parser) return false;
  dropFrame();
  const uint8_t* none = nullptr;
  while (m_skip == 0 && held() >= m_parser->headerSize()) {
    HeaderInfo info;
    if (parseAt(&info) && info.audio && held() >= info.frameSize) {
      takeFrame(info);
      return true;
    }
    if (parseAt(&info) && !info.audio) {
      m_skip = info.frameSize;
      // With no input left, only held bytes can be skipped; if the burst is longer, m_skip stays
      // above 0 and ends the loop.
      skip(&none, none);
      continue;
    }
    ++m_begin;
  }
  return false;
}

}  // namespace valib
