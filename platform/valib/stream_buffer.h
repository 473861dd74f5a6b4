// The frame synchroniser of the DTS/AC-3 kit: takes a byte stream in pieces
// of any size and hands out whole frames that a header parser recognises.
//
// Out of sync, a header counts only when the header at the end of its frame
// belongs to the same stream, so that a sync word met by chance in other
// data is passed over; in sync, each frame must follow the one before it
// with a header of the same stream, or the search starts again one byte
// further on. Bursts the parser marks as not audio are stepped over. Not
// thread-safe: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/valib/header_parser.h"

namespace valib {

class StreamBuffer {
 public:
  // The largest header and frame a parser may declare.
  static const size_t kMaxHeaderSize = 256;
  static const size_t kMaxFrameSize = 65536;

  StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Takes `parser` (not owned; it must outlive its use here) and drops
  // every byte held. False, with no parser set, for NULL or a parser whose
  // sizes are 0 or above the limits.
  bool setParser(const HeaderParser* parser);
  const HeaderParser* parser() const { return m_parser; }

  // Full reset: detaches the parser and drops everything.
  void reset();
  // Drops the sync state, the frame and any partial frame; keeps the parser.
  void resetSync();

  // Consumes bytes from *data up to `end`, advancing *data, and answers
  // true as soon as a whole frame is available (frame() and the rest then
  // describe it until the next call); false when everything was consumed
  // without completing one. Without a parser everything is consumed.
  bool load(const uint8_t** data, const uint8_t* end);
  // At the end of the stream: takes a whole frame still held even though
  // no header follows it to confirm it. True when one is then available.
  bool flush();

  bool hasFrame() const { return m_frameReady; }
  bool inSync() const { return m_inSync; }
  const uint8_t* frame() const { return m_frameReady ? m_data.data() + m_begin : nullptr; }
  size_t frameSize() const { return m_frameReady ? m_info.frameSize : 0; }
  // Bytes from this frame's start to the next frame's start.
  size_t frameInterval() const { return frameSize(); }
  // The header information of the current frame.
  const HeaderInfo& headerInfo() const { return m_info; }

 private:
  size_t held() const { return m_end - m_begin; }
  // Makes `need` bytes from m_begin available, copying from the input;
  // false (with the input consumed) when it runs out first.
  bool fill(size_t need, const uint8_t** data, const uint8_t* end);
  // Steps over m_skip bytes, held ones first; false while some remain.
  bool skip(const uint8_t** data, const uint8_t* end);
  void dropFrame();
  void takeFrame(const HeaderInfo& info);
  // Parses an audio frame header at m_begin that fits the limits.
  bool parseAt(HeaderInfo* info) const;
  // Out of sync: steps past the byte at m_begin and every byte, held or
  // input, that no header can begin with.
  void skipToNextStart(const uint8_t** data, const uint8_t* end);

  const HeaderParser* m_parser = nullptr;
  std::vector<uint8_t> m_data;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_skip = 0;
  bool m_inSync = false;
  bool m_frameReady = false;
  HeaderInfo m_info;
  // The header of the last frame taken, which the next one must match.
  std::vector<uint8_t> m_syncHeader;
  // The parser's canStartWith for every byte value.
  bool m_canStart[256] = {};
};

}  // namespace valib
