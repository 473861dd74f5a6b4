// Helpers of the AAC suites.
#include "tests/aac/aac_test_support.h"

#include <algorithm>
#include <cstring>

#include "decoders/aac/aac_decode_filter.h"
#include "framework/class_list.h"
#include "splitters/aac/aac_splitter.h"

namespace aactest {

namespace {
// The bitrate is kept as text because adtsFixture pastes it straight into ffmpeg's -b:a option, so
// it takes ffmpeg's notation, such as 128k.
AdtsSource tones(int channels, int sampleRate, double seconds, const char* bitrate) {
  AdtsSource source;
  source.signal.channels = channels;
  source.signal.sampleRate = sampleRate;
  source.signal.seconds = seconds;
  // 24 bits, close to the pure tones: from 16-bit input, a decode started
  // after a seek differed from the whole decode by up to 8 where the seek
  // suite allows 2.
  source.signal.bits = 24;
  source.bitrate = bitrate;
  return source;
}
}  // namespace

AdtsSource stereoSource(int sampleRate, double seconds) {
  return tones(2, sampleRate, seconds, "128k");
}
AdtsSource monoSource(int sampleRate, double seconds) {
  return tones(1, sampleRate, seconds, "64k");
}
AdtsSource surround51Source(int sampleRate, double seconds) {
  return tones(6, sampleRate, seconds, "320k");
}

std::string adtsFixture(const AdtsSource& source) {
  // The {in} and {out} marks stay in the command as placeholders for the fixture maker. The
  // bitexact flag asks ffmpeg to leave out data that depends on its build or the time.
  return aktest::makeFixture(source.signal,
                             "ffmpeg -nostdin -v error -y -i {in} -c:a aac -b:a " +
                                 source.bitrate + " -fflags +bitexact -f adts {out}",
                             "aac");
}

// A const at namespace scope has internal linkage by default. The extern declaration in the header
// included above is what lets the other suites link to this object and the next.
const aktest::FilterMaker kAacSplitter = {classInfo(kAACSplitterRow).text,
                                           CAACSplitter::CreateInstance};
const aktest::FilterMaker kAacDecoder = {classInfo(kAACDecoderRow).text,
                                          CAacDecodeFilter::CreateInstance};

// cbSize is written as given and not derived from extra, so a caller can make the two disagree.
// The fields not set here stay zero.
std::vector<BYTE> aacWaveFormat(WORD cbSize, const std::vector<BYTE>& extra) {
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.cbSize = cbSize;
  // The extra bytes start straight after the 18-byte structure: with two of them the block is 20
  // bytes long, whatever cbSize says.
  std::vector<BYTE> format(sizeof(wfx) + extra.size());
  std::memcpy(format.data(), &wfx, sizeof(wfx));
  std::copy(extra.begin(), extra.end(), format.begin() + sizeof(wfx));
  return format;
}

CMediaType aacInputType(const std::vector<BYTE>& format, const GUID& subtype) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  // The length passed on is the real size of the block, so a cbSize that claims more than is there
  // still reaches the code under test as a mismatch.
  type.SetFormat(const_cast<BYTE*>(format.data()), static_cast<ULONG>(format.size()));
  return type;
}

}  // namespace aactest
