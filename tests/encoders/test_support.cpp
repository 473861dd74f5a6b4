// Helpers of the encoder suites.
#include "tests/encoders/test_support.h"

#include <cmath>

namespace enctest {

bool decodeMp3(const std::string& path, std::vector<int16_t>* samples) {
  std::string bytes;
  if (!aktest::run("ffmpeg -v error -i '" + path + "' -f s16le -", &bytes)) return false;
  // Two bytes make one sample; an odd last byte would be dropped.
  samples->resize(bytes.size() / 2);
  // The low byte comes first, so 34 12 gives 0x1234. Without the unsigned casts a low byte of 0x80
  // or more could be sign-extended and overwrite the high byte.
  for (size_t i = 0; i < samples->size(); ++i)
    (*samples)[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                         (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return true;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
             int lag) {
  double signal = 0, noise = 0;
  const long frames = static_cast<long>(std::min(reference.size(), test.size()) / channels);
  for (long f = 0; f < frames; ++f) {
    const long t = f + lag;
    // With 10 frames and a lag of 2, only frames 0 to 7 have a partner.
    if (t < 0 || t >= frames) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = reference[f * channels + c];
      const double d = r - test[t * channels + c];
      signal += r * r;
      noise += d * d;
    }
  }
  // Avoids a division by zero for identical signals; an empty overlap also ends here.
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

}  // namespace enctest
