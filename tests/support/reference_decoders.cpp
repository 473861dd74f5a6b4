// Reference decodes through the fixture cache.
#include "tests/support/reference_decoders.h"

#include "tests/support/fixtures.h"

namespace aktest {

// Turns an input file into reference PCM by running an outside decoder. Every route goes through
// makeFixtureFrom, which gives the name of the tool's output file or an empty string. An empty
// name ends the call with false before anything is read. decodeWithFfmpeg and decodeWithFaad just
// build a command line and hand it to decodeWithTool.
bool decodeWithTool(const std::string& command, const std::string& input, Pcm* pcm) {
  const std::string wav = makeFixtureFrom(input, command, "wav");
  return !wav.empty() && readPcm(wav, pcm);
}

bool decodeRawWithTool(const std::string& command, const std::string& input,
                       const RawLayout& layout, Pcm* pcm) {
  const std::string raw = makeFixtureFrom(input, command, "raw");
  // Raw output has no header, so the sample format comes entirely from `layout`.
  return !raw.empty() &&
         pcmFromBytes(readFile(raw), layout.bits, layout.channels, layout.sampleRate, pcm);
}

bool decodeWithFfmpeg(const std::string& input, Pcm* pcm, int bits, const std::string& options) {
  // Any depth other than 8, 24 or 32 falls through to 16-bit.
  const char* codec = bits == 8    ? "pcm_u8"
                      : bits == 24 ? "pcm_s24le"
                      : bits == 32 ? "pcm_s32le"
                                   : "pcm_s16le";
  return decodeWithTool("ffmpeg -nostdin -v error -y -i {in} " + options + " -c:a " + codec +
                            " -bitexact -f wav {out}",
                        input, pcm);
}

bool decodeWithFaad(const std::string& input, Pcm* pcm) {
  return decodeWithTool("faad -q -o {out} {in}", input, pcm);
}

}  // namespace aktest
