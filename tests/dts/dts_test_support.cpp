// What the DTS/AC-3 suites share.
#include "tests/dts/dts_test_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "decoders/dts/dts_decoder.h"
#include "splitters/dts/dts_splitter.h"
#include "tests/support/fixtures.h"
#include "tests/support/mutations.h"
#include "tests/support/test_support.h"
#include "tests/valib/valib_frames.h"

namespace dtstest {

const aktest::FilterMaker kDtsSplitter{"DtsSplitter", CDtsSplitter::CreateInstance};
// The name is what the playback test expects to find as the stream's decoder.
const aktest::FilterMaker kDtsDecoder{"DtsDecoder", CDtsDecoder::CreateInstance};

namespace {

aktest::Bytes changed(const aktest::Bytes& bytes, Change change) {
  aktest::Bytes out;
  switch (change) {
    case Change::kBe14:
    case Change::kLe14:
      // toForm repacks one frame at a time, so the stream is split into frames first.
      for (const valibtest::Bytes& frame : valibtest::splitDtsFrames(bytes))
        valibtest::append(
            out, valibtest::toForm(frame, change == Change::kBe14 ? valibtest::Form::kBe14
                                                                  : valibtest::Form::kLe14));
      break;
    case Change::kCut:
      // The extra 301 bytes move the cut off a frame edge. With 63 frames of 768 bytes, two thirds
      // is exactly 42 frames, and the cut lands 301 bytes into the 43rd. The input must have at
      // least 901 bytes, or the range would run past its end.
      out.assign(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3 + 301));
      break;
    case Change::kGarbage: {
      // The fixed seed gives the same garbage on each run.
      aktest::Rng rng(0x6A7);
      for (int i = 0; i < 3000; ++i) out.push_back(static_cast<BYTE>(rng.next()));
      valibtest::append(out, bytes);
      break;
    }
    case Change::kNone:
      out = bytes;
      break;
  }
  return out;
}

}  // namespace

// Returns the file's path, or an empty string when making it fails.
std::string fixtureFile(const Fixture& fixture) {
  aktest::Signal signal;
  signal.channels = fixture.channels;
  signal.sampleRate = fixture.rate;
  signal.seconds = fixture.seconds;
  const std::string made = aktest::makeFixture(
      signal, std::string("ffmpeg -v error -y -i {in} ") + fixture.encode + " {out}",
      fixture.extension);
  if (made.empty() || fixture.change == Change::kNone) return made;
  // The name depends on the made file's path and the number of the change, not on what changed()
  // does. After an edit there, or a renumbering of Change, files already in the directory are
  // still returned until they are deleted.
  const std::string path =
      aktest::fixtureDirectory() + "/" +
      aktest::hashHex(made + " change " + std::to_string(static_cast<int>(fixture.change))) + "." +
      fixture.extension;
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path;
  // Written aside and renamed, as suites in parallel may make it too.
  const std::string aside = path + ".part" + std::to_string(std::rand());
  if (!aktest::writeFile(aside, changed(aktest::readFile(made), fixture.change))) return "";
  std::filesystem::rename(aside, path, error);
  return error ? std::string() : path;
}

aktest::Bytes burstFrame(const aktest::Bytes& burst) {
  if (burst.size() < 8) return {};
  // The sync word F872 starts with 72 when its low byte comes first.
  const bool little = burst[0] == 0x72;
  // The fourth header word is the payload length in bits. Little-endian bytes 00 38 give 14,336
  // bits, a frame of 1,792 bytes.
  const size_t bits = little ? (burst[6] | burst[7] << 8) : (burst[6] << 8 | burst[7]);
  const size_t size = std::min((bits + 7) / 8, burst.size() - 8);
  aktest::Bytes frame(burst.begin() + 8, burst.begin() + 8 + static_cast<long>(size));
  if (little)
    for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
  return frame;
}

size_t findFrame(const std::vector<aktest::ProbedPacket>& probed, const aktest::Bytes& delivered,
                 bool spdif, REFERENCE_TIME t, REFERENCE_TIME duration) {
  const aktest::Bytes frame = spdif ? burstFrame(delivered) : delivered;
  // Steady tones can encode to identical frames, so the bytes alone may match several packets. For
  // t = 12000000 and frames of 320000 the expected index is 37.5.
  const double expected = duration > 0 ? static_cast<double>(t) / duration : 0;
  size_t best = probed.size();
  for (size_t k = 0; k < probed.size(); ++k) {
    if (probed[k].data != frame) continue;
    // The nearest match wins. At equal distance, as with 37 and 38 around 37.5, the strict
    // comparison keeps the earlier one.
    if (best == probed.size() || std::fabs(k - expected) < std::fabs(best - expected)) best = k;
  }
  return best;
}

}  // namespace dtstest
