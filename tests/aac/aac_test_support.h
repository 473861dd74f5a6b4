// Helpers of the AAC suites: ADTS files made by ffmpeg from the harness's
// tone signals, the AAC filters as the harness makes them, and the AAC
// decoder's input types.
#pragma once

#include <string>
#include <vector>

#include "framework/media_types.h"
#include "tests/support/fixtures.h"
#include "tests/support/graph_playback.h"

namespace aactest {

// A tone signal and the bit rate ffmpeg's AAC encoder gets for it.
struct AdtsSource {
  aktest::Signal signal;
  std::string bitrate;  // e.g. 128k
};
// A distinct tone on every channel (aktest::toneFrequency).
AdtsSource stereoSource(int sampleRate, double seconds);
AdtsSource monoSource(int sampleRate, double seconds);
AdtsSource surround51Source(int sampleRate, double seconds);
// The source encoded by ffmpeg's AAC encoder into an ADTS file, made once
// and cached; empty when ffmpeg fails.
std::string adtsFixture(const AdtsSource& source);

extern const aktest::FilterMaker kAacSplitter;
extern const aktest::FilterMaker kAacDecoder;

// A WAVEFORMATEX of tag 0x00FF (2 channels at 44.1 kHz) whose cbSize says
// `cbSize`, followed by `extra` bytes.
std::vector<BYTE> aacWaveFormat(WORD cbSize, const std::vector<BYTE>& extra);
// An audio input type of the subtype over the format block.
CMediaType aacInputType(const std::vector<BYTE>& format,
                        const GUID& subtype = MEDIASUBTYPE_RAW_AAC1);

}  // namespace aactest
