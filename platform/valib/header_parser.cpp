// The default header comparison.
#include "platform/valib/header_parser.h"

namespace valib {

// Parses both headers and compares format, sample rate and word form; the speaker mask is left
// out, so a stream may change its channel layout.
bool HeaderParser::compareHeaders(const uint8_t* a, const uint8_t* b) const {
  HeaderInfo first, second;
  if (!parseHeader(a, &first) || !parseHeader(b, &second)) return false;
  return first.speakers.format == second.speakers.format &&
         first.speakers.sampleRate == second.speakers.sampleRate &&
         first.bitstream == second.bitstream;
}

}  // namespace valib
