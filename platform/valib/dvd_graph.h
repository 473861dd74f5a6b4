// The decoding graph of the DTS/AC-3 kit: finds AC-3, E-AC-3 and DTS frames
// (elementary or in IEC 61937 bursts) in the chunks it is given, decodes
// them and hands out interleaved 16-bit PCM, one chunk per decoded frame.
//
// The output layout and rate are fixed by the first audio frame after
// setInput: the frame header's speakers in WAVE order; later frames of
// another layout or rate are converted to it. Not thread-safe.
#pragma once

#include <memory>

#include "platform/valib/chunk.h"
#include "platform/valib/speakers.h"

namespace valib {

class DVDGraph {
 public:
  DVDGraph();
  ~DVDGraph();
  DVDGraph(const DVDGraph&) = delete;
  DVDGraph& operator=(const DVDGraph&) = delete;

  // Sets the input format (kFormatSpdif, kFormatAc3 or kFormatDts; the
  // mask and rate are not used) and resets the graph; the output format is
  // taken afresh from the next frame. False for another format: the graph
  // then decodes nothing.
  bool setInput(const Speakers& speakers);
  const Speakers& input() const;

  // Parses the chunk's bytes, decodes every whole frame and keeps a partial
  // one for the next chunk. False when the input format is not decodable.
  bool process(const Chunk& chunk);
  // End of the stream: decodes a whole frame still held that no following
  // header confirmed.
  void flush();
  // Whether no output is pending.
  bool isEmpty() const;
  // Moves the next output chunk (kFormatPcm16 speakers of the output
  // layout and rate, interleaved 16-bit little-endian samples) into *out;
  // false, with *out untouched, when none is pending.
  bool getChunk(Chunk* out);
  // Drops every byte held, pending output and the decoder state.
  void reset();

  // The output format; format kFormatUnknown until a frame has decoded.
  const Speakers& output() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace valib
