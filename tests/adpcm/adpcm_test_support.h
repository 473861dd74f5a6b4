// What the ADPCM suites share: the decoder's class, ADPCM WAVE files made by
// ffmpeg and sox from tone signals with their fmt chunk and blocks, and
// hand-made blocks.
#pragma once

#include <string>
#include <vector>

#include "host/testhost/push_source.h"
#include "platform/baseclasses/mtype.h"
#include "platform/dshow/mmreg.h"
#include "tests/support/byte_writer.h"
#include "tests/support/graph_playback.h"

namespace adpcmtest {

using aktest::Bytes;

extern const aktest::FilterMaker kAdpcmDecoder;

// An ADPCM WAVE file: its fmt chunk (the WAVEFORMATEX with its extra
// bytes) and its data chunk of blocks.
struct AdpcmFile {
  std::string path;
  Bytes format;
  Bytes data;
  WAVEFORMATEX wave() const;
  size_t samplesPerBlock() const;
};

// A file made by `command` ({in} the tone signal's WAVE file, {out} the
// ADPCM WAVE file); false when the tool fails (aktest::lastToolOutput()).
bool makeAdpcmFile(int sampleRate, int channels, double seconds, const std::string& command,
                   AdpcmFile* file);

// The data as push-source samples of `chunk` bytes (0: one block each),
// each timed from the first block it touches.
std::vector<host::PushSample> pushSamples(const AdpcmFile& file, size_t chunk = 0);

// A WAVEFORMATEX block for hand-made streams: the tag's header fields and
// the standard extra bytes (samples per block; for Microsoft ADPCM the
// seven coefficient pairs).
Bytes adpcmFormat(WORD tag, WORD channels, DWORD rate, WORD blockAlign);

// A WAVE file of the format and blocks, for the reference tools.
Bytes wavFile(const Bytes& format, const Bytes& data);

}  // namespace adpcmtest
