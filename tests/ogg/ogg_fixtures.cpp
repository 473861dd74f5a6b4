// Real Ogg Vorbis files and oggdec's decode of them.
#include "tests/ogg/ogg_fixtures.h"

#include "tests/support/reference_decoders.h"

namespace oggtest {

namespace {
// Single quotes keep the shell from splitting or expanding the path, which must itself hold no
// single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }
}  // namespace

aktest::Signal signal(int channels, int rate, double seconds) {
  aktest::Signal s;
  s.channels = channels;
  s.sampleRate = rate;
  s.seconds = seconds;
  return s;
}

// Files meant for chained() need different serials, since the serial tells one link's pages from
// the other's.
std::string encoded(const aktest::Signal& signal, int quality, int serial) {
  return aktest::makeFixture(signal,
                             "oggenc -Q -q " + std::to_string(quality) + " -s " +
                                 std::to_string(serial) + " -o {out} {in}",
                             "ogg");
}

std::string withBigComment(const std::string& file) {
  // An Ogg page holds at most 255 x 255 = 65025 body bytes, so 70000 characters force the comment
  // header across pages.
  return aktest::makeFixtureFrom(
      file, "vorbiscomment -w -t \"COMMENT=$(head -c 70000 /dev/zero | tr '\\0' x)\" {in} {out}",
      "ogg");
}

// The sine source is mono; -ac 2 gives the two channels the caller's signal declares.
std::string audioVideo() {
  return aktest::makeFile(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi "
      "-i sine=frequency=440:sample_rate=44100:duration=3 -map 0:v -map 1:a -ac 2 "
      "-c:v libtheora -c:a libvorbis -fflags +bitexact {out}",
      "ogg");
}

std::string chained(const std::string& first, const std::string& second) {
  return aktest::makeFile("cat " + quoted(first) + " " + quoted(second) + " > {out}", "ogg");
}

std::string cutInsideAPage(const std::string& file) {
  return aktest::makeFixtureFrom(file, "head -c $(( $(stat -c %s {in}) * 2 / 3 )) {in} > {out}",
                                 "ogg");
}

// Keeping only seconds 2 to 6 drops pages after the headers, so the input must last longer than 2
// s; -k leaves out the skeleton track that withSkeleton() wants.
std::string withSequenceGap(const std::string& file) {
  return aktest::makeFixtureFrom(file, "oggz-chop -s 2 -e 6 -k -o {out} {in}", "ogg");
}

std::string withSkeleton(const std::string& file) {
  return aktest::makeFixtureFrom(file, "oggz-chop -s 0 -o {out} {in}", "ogg");
}

bool oggdecPcm(const std::string& file, const aktest::Signal& tones, aktest::Pcm* pcm) {
  // Vorbis and WAVE order one or two channels alike, so no reordering is needed.
  if (tones.channels <= 2) return aktest::decodeWithTool("oggdec -Q -o {out} {in}", file, pcm);
  aktest::RawLayout layout;
  layout.channels = tones.channels;
  layout.sampleRate = tones.sampleRate;
  aktest::Pcm raw;
  if (!aktest::decodeRawWithTool("oggdec -Q -R -o {out} {in}", file, layout, &raw)) return false;
  const std::vector<double> candidates = aktest::toneFrequencies(tones.channels);
  // source[c] is the raw channel carrying output channel c's tone: raw tones of channels 0, 2, 1
  // give {0, 2, 1}.
  std::vector<int> source(static_cast<size_t>(tones.channels), -1);
  for (int r = 0; r < tones.channels; ++r) {
    const double tone = aktest::dominantFrequency(raw, r, candidates);
    for (int c = 0; c < tones.channels; ++c)
      if (tones.tone(c) == tone) source[static_cast<size_t>(c)] = r;
  }
  *pcm = raw;
  for (int c = 0; c < tones.channels; ++c) {
    // A tone found nowhere, or displaced by a duplicate, leaves -1 here; failing avoids a bad
    // index, though *pcm is already overwritten.
    if (source[static_cast<size_t>(c)] < 0) return false;
    for (int64_t f = 0; f < raw.frames(); ++f)
      pcm->samples[static_cast<size_t>(f * tones.channels + c)] = raw.at(f, source[static_cast<size_t>(c)]);
  }
  return true;
}

}  // namespace oggtest
