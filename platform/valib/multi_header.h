// A header parser over a list of parsers, tried in their order.
#pragma once

#include <vector>

#include "platform/valib/header_parser.h"

namespace valib {

class MultiHeader : public HeaderParser {
 public:
  MultiHeader() = default;
  // The parsers are not owned; they must outlive this object's use. NULL
  // entries are left out.
  MultiHeader(const HeaderParser* const* parsers, size_t count);
  void setParsers(const HeaderParser* const* parsers, size_t count);
  void releaseParsers();

  // The largest of the parsers'; 0 without parsers.
  size_t headerSize() const override { return m_headerSize; }
  size_t maxFrameSize() const override { return m_maxFrameSize; }
  // The first parser that takes the header answers.
  bool parseHeader(const uint8_t* header, HeaderInfo* info) const override;
  // Both headers are taken first by the same parser, which compares them.
  bool compareHeaders(const uint8_t* a, const uint8_t* b) const override;
  // Any of the parsers'.
  bool canStartWith(uint8_t first) const override;

 private:
  // The index of the first parser that takes `header`; -1 for none.
  int findParser(const uint8_t* header) const;

  std::vector<const HeaderParser*> m_parsers;
  size_t m_headerSize = 0;
  size_t m_maxFrameSize = 0;
};

}  // namespace valib
