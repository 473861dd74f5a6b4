// What the ADPCM suites share.
#include "tests/adpcm/adpcm_test_support.h"

#include <cstring>

#include "decoders/adpcm/adpcm_blocks.h"
#include "decoders/adpcm/adpcm_decoder.h"
#include "framework/class_list.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

namespace adpcmtest {

// Makes inputs for the ADPCM decoder tests, either encoded by an outside tool and read back as a
// fmt chunk plus blocks, or put together field by field. makeAdpcmFile fills an AdpcmFile, wave()
// reads the header fields back out of it, and pushSamples cuts its data into timed samples.
// Samples per block come from the functions in decoders/adpcm, so times and headers follow that
// arithmetic.
const aktest::FilterMaker kAdpcmDecoder{classInfo(kAdpcmDecoderRow).text,
                                        CAdpcmDecoder::CreateInstance};

WAVEFORMATEX AdpcmFile::wave() const {
  WAVEFORMATEX w = {};
  // Copied out because a byte vector promises no alignment; a chunk that is too short leaves all
  // fields zero.
  if (format.size() >= sizeof(w)) std::memcpy(&w, format.data(), sizeof(w));
  return w;
}

size_t AdpcmFile::samplesPerBlock() const {
  const WAVEFORMATEX w = wave();
  return w.wFormatTag == WAVE_FORMAT_ADPCM ? msAdpcmSamplesPerBlock(w.nBlockAlign, w.nChannels)
                                           : imaAdpcmSamplesPerBlock(w.nBlockAlign, w.nChannels);
}

bool makeAdpcmFile(int sampleRate, int channels, double seconds, const std::string& command,
                   AdpcmFile* file) {
  aktest::Signal signal;
  signal.sampleRate = sampleRate;
  signal.channels = channels;
  signal.seconds = seconds;
  file->path = aktest::makeFixture(signal, command, "wav");
  aktest::Wav wav;
  if (file->path.empty() || !aktest::readWav(file->path, &wav)) return false;
  file->format = wav.formatChunk;
  file->data = wav.pcm;
  return file->format.size() >= sizeof(WAVEFORMATEX);
}

std::vector<host::PushSample> pushSamples(const AdpcmFile& file, size_t chunk) {
  const WAVEFORMATEX w = file.wave();
  const size_t block = w.nBlockAlign;
  if (chunk == 0) chunk = block;
  const int64_t samples = static_cast<int64_t>(file.samplesPerBlock());
  std::vector<host::PushSample> out;
  for (size_t at = 0; at < file.data.size(); at += chunk) {
    host::PushSample s;
    s.bytes.assign(file.data.begin() + static_cast<long>(at),
                   file.data.begin() + static_cast<long>(std::min(file.data.size(), at + chunk)));
    // The division by the block size rounds down to a block index first. With blocks of 1,024
    // bytes and chunks of 1,500, the second sample begins inside block 1 and gets that block's
    // start time, in 100 ns units.
    s.start = static_cast<int64_t>(at / block) * samples * 10000000 / w.nSamplesPerSec;
    s.stop = s.start;
    out.push_back(s);
  }
  return out;
}

Bytes adpcmFormat(WORD tag, WORD channels, DWORD rate, WORD blockAlign) {
  const size_t samples = tag == WAVE_FORMAT_ADPCM ? msAdpcmSamplesPerBlock(blockAlign, channels)
                                                  : imaAdpcmSamplesPerBlock(blockAlign, channels);
  aktest::ByteWriter w;
  // A block too small for samples gives 0 instead of a division by zero. 22,050 Hz with 1,024-byte
  // blocks of 2,036 samples gives 11,089.
  const uint64_t avg = samples ? static_cast<uint64_t>(rate) * blockAlign / samples : 0;
  w.le16(tag).le16(channels).le32(rate).le32(avg).le16(blockAlign).le16(4);
  if (tag == WAVE_FORMAT_ADPCM) {
    static const int kCoefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},    {192, 64},
                                            {240, 0},   {460, -208}, {392, -232}};
    // The 32 extra bytes are two 16-bit counts and seven pairs of 16-bit coefficients.
    w.le16(32).le16(samples).le16(7);
    for (const auto& pair : kCoefficients) w.le16(static_cast<uint16_t>(pair[0])).le16(static_cast<uint16_t>(pair[1]));
  } else {
    w.le16(2).le16(samples);
  }
  return w.take();
}

Bytes wavFile(const Bytes& format, const Bytes& data) {
  aktest::ByteWriter w;
  w.fourcc("RIFF").le32(4 + 8 + format.size() + 8 + data.size()).fourcc("WAVE");
  w.fourcc("fmt ").le32(format.size()).bytes(format);
  w.fourcc("data").le32(data.size()).bytes(data);
  return w.take();
}

}  // namespace adpcmtest
