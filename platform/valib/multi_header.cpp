// The header parser over a list of parsers.
#include "platform/valib/multi_header.h"

namespace valib {

// Presents a list of parsers as one, asking them in list order, so the earlier one wins when two
// accept the same bytes.
MultiHeader::MultiHeader(const HeaderParser* const* parsers, size_t count) {
  setParsers(parsers, count);
}

void MultiHeader::setParsers(const HeaderParser* const* parsers, size_t count) {
  releaseParsers();
  for (size_t i = 0; parsers && i < count; ++i) {
    if (!parsers[i]) continue;
    m_parsers.push_back(parsers[i]);
    // The largest sizes are kept, so a caller that supplies headerSize() bytes has enough for
    // whichever parser is asked.
    if (parsers[i]->headerSize() > m_headerSize) m_headerSize = parsers[i]->headerSize();
    if (parsers[i]->maxFrameSize() > m_maxFrameSize) m_maxFrameSize = parsers[i]->maxFrameSize();
  }
}

void MultiHeader::releaseParsers() {
  m_parsers.clear();
  m_headerSize = 0;
  m_maxFrameSize = 0;
}

int MultiHeader::findParser(const uint8_t* header) const {
  for (size_t i = 0; i < m_parsers.size(); ++i)
    if (m_parsers[i]->parseHeader(header, nullptr)) return static_cast<int>(i);
  return -1;
}

bool MultiHeader::parseHeader(const uint8_t* header, HeaderInfo* info) const {
  const int index = findParser(header);
  // The header is parsed twice, first without info to find the parser; when none takes it, *info
  // stays untouched.
  return index >= 0 && m_parsers[static_cast<size_t>(index)]->parseHeader(header, info);
}

bool MultiHeader::canStartWith(uint8_t first) const {
  for (const HeaderParser* parser : m_parsers)
    if (parser->canStartWith(first)) return true;
  return false;
}

bool MultiHeader::compareHeaders(const uint8_t* a, const uint8_t* b) const {
  const int index = findParser(a);
  // Two headers taken by different parsers never match, even if one parser would accept both.
  return index >= 0 && index == findParser(b) &&
         m_parsers[static_cast<size_t>(index)]->compareHeaders(a, b);
}

}  // namespace valib
