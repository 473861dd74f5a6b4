// Helpers of the AAC suites.
#include "tests/aac/aac_test_support.h"

#include <cmath>
#include <sstream>

namespace aactest {

namespace {
const double kPi = 3.14159265358979323846;
}  // namespace

double toneFrequency(int channels, int c) {
  if (channels == 6 && c == 3) return 50;
  static const double kTones[] = {440, 660, 880, 50, 1100, 1320, 1540, 1760};
  if (channels == 1) return 440;
  return kTones[c % 8];
}

static AdtsSource tones(int channels, const char* layout, int sampleRate, double seconds,
                        const char* bitrate) {
  std::ostringstream signal;
  signal << "aevalsrc=";
  for (int c = 0; c < channels; ++c)
    signal << (c ? "|" : "") << "0.4*sin(2*PI*" << toneFrequency(channels, c) << "*t)";
  signal << ":c=" << layout << ":s=" << sampleRate << ":d=" << seconds;
  return {signal.str(), std::string("-b:a ") + bitrate};
}

AdtsSource stereoSource(int sampleRate, double seconds) {
  return tones(2, "stereo", sampleRate, seconds, "128k");
}
AdtsSource monoSource(int sampleRate, double seconds) {
  return tones(1, "mono", sampleRate, seconds, "64k");
}
AdtsSource surround51Source(int sampleRate, double seconds) {
  return tones(6, "5.1", sampleRate, seconds, "320k");
}

bool makeAdts(const AdtsSource& source, const std::string& path) {
  return aktest::run("ffmpeg -nostdin -v error -y -bitexact -f lavfi -i '" + source.signal +
             "' -c:a aac " + source.encoder + " -fflags +bitexact -f adts '" + path + "'");
}

bool probeFrames(const std::string& path, std::vector<ProbedFrame>* frames) {
  std::string out;
  if (!aktest::run("ffprobe -v error -show_packets -show_entries packet=pos,size -of compact=p=0 '" +
                       path + "'",
                   &out))
    return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedFrame frame;
    bool pos = false, size = false;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      if (field.compare(0, 4, "pos=") == 0) {
        frame.pos = std::stoll(field.substr(4));
        pos = true;
      } else if (field.compare(0, 5, "size=") == 0) {
        frame.size = std::stoi(field.substr(5));
        size = true;
      }
    }
    if (pos && size) frames->push_back(frame);
  }
  return !frames->empty();
}

std::vector<BYTE> withCrcHeaders(const std::vector<BYTE>& adts) {
  std::vector<BYTE> out;
  size_t pos = 0;
  while (pos + 7 <= adts.size() && adts[pos] == 0xFF && (adts[pos + 1] & 0xF6) == 0xF0) {
    const BYTE* h = &adts[pos];
    const int frameLength = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (!(h[1] & 1) || frameLength < 7 || pos + frameLength > adts.size()) break;
    const int length = frameLength + 2;
    BYTE header[9] = {h[0], static_cast<BYTE>(h[1] & 0xFE), h[2],
                      static_cast<BYTE>((h[3] & 0xFC) | ((length >> 11) & 3)),
                      static_cast<BYTE>((length >> 3) & 0xFF),
                      static_cast<BYTE>(((length & 7) << 5) | (h[5] & 0x1F)), h[6], 0, 0};
    out.insert(out.end(), header, header + 9);
    out.insert(out.end(), h + 7, h + frameLength);
    pos += frameLength;
  }
  out.insert(out.end(), adts.begin() + static_cast<std::ptrdiff_t>(pos), adts.end());
  return out;
}

bool readWav(const std::string& path, Wav* wav) {
  aktest::Wav file;
  if (!aktest::readWav(path, &file) || file.format.wBitsPerSample != 16) return false;
  wav->channels = file.format.nChannels;
  wav->sampleRate = static_cast<int>(file.format.nSamplesPerSec);
  wav->bitsPerSample = file.format.wBitsPerSample;
  wav->channelMask = file.channelMask;
  wav->samples = aktest::toSamples16(file);
  return true;
}

bool decodeWithFaad(const std::string& path, Wav* wav) {
  const std::string out = path + ".faad.wav";
  if (!aktest::run("faad -q -o '" + out + "' '" + path + "' >/dev/null 2>&1")) return false;
  return readWav(out, wav);
}

double dominantFrequency(const std::vector<int16_t>& samples, int channels, int c,
                         int sampleRate, const std::vector<double>& candidates) {
  double best = 0, bestPower = -1;
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (double f : candidates) {
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double phase = 2 * kPi * f * static_cast<double>(i) / sampleRate;
      const double x = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      re += x * std::cos(phase);
      im += x * std::sin(phase);
    }
    const double power = re * re + im * im;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace aactest
