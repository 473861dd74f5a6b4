// Cached test files made by real tools from deterministic signals.
#include "tests/support/fixtures.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "platform/dshow/mmreg.h"
#include "tests/support/byte_writer.h"

namespace aktest {

namespace {

// Makes test files on demand and keeps them in a cache directory under names hashed from what
// determines their content. A Signal is rendered to PCM, wrapped as a WAVE file and, for
// makeFixture, passed through a command; other fixtures start from an existing file or from a
// command alone. All of them go through produce, which returns a cached file or builds a new one.
// An empty path means failure and is passed along the chain, while the output of a failed tool is
// kept per thread for lastToolOutput.
thread_local std::string t_lastToolOutput;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string substitute(std::string command, const std::string& name, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains the placeholder itself
  // is not expanded again and cannot loop forever.
  for (size_t at = command.find(name); at != std::string::npos;
       at = command.find(name, at + value.size()))
    command.replace(at, name.size(), value);
  return command;
}

// The cached file for `key`, made by `make` into a temporary name first
// and renamed into place, so a file that exists is whole.
std::string produce(const std::string& key, const std::string& extension,
                    const std::function<bool(const std::string&)>& make) {
  static std::mutex mutex;
  // The lock is held while make runs and is not recursive, so make must not call produce.
  // makeFixture keeps to this by finishing its signal file before it asks for the converted one.
  std::lock_guard<std::mutex> lock(mutex);
  const std::string name = hashHex(key);
  const std::string final = fixtureDirectory() + "/" + name + "." + extension;
  std::error_code error;
  // A hit skips make entirely, so whatever changes the result has to be part of the key, or an
  // outdated file is returned.
  if (std::filesystem::is_regular_file(final, error)) return final;
  static std::atomic<unsigned> counter{0};
  static const unsigned processTag = std::random_device()();
  // The random tag separates processes that share the directory, and the counter separates
  // attempts within one. The extension stays last for tools that choose their output format by it.
  const std::string temporary = fixtureDirectory() + "/" + name + ".tmp" +
                                std::to_string(processTag) + "_" + std::to_string(counter++) + "." +
                                extension;
  // A failed tool may leave a partial file behind; it is removed and never gets the final name.
  if (!make(temporary)) {
    std::filesystem::remove(temporary, error);
    return std::string();
  }
  std::filesystem::rename(temporary, final, error);
  if (error) {
    // Another process got there first (Windows refuses to replace).
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // The file found here was made for the same key, so it serves as well as the one just dropped.
    // If there is none, the rename failed for another reason.
    if (!std::filesystem::is_regular_file(final, ignored)) return std::string();
  }
  return final;
}

bool runTool(const std::string& command) {
  std::string output;
  // Error output is merged in so that a failure message includes it. A successful run leaves the
  // last failure's text in place.
  const bool ok = run(command + " 2>&1", &output);
  if (!ok) t_lastToolOutput = command + "\n" + output;
  return ok;
}

std::string fileHash(const std::string& path) {
  const std::vector<BYTE> bytes = readFile(path);
  // The key follows the content and not the path, so a moved input still hits the cache and an
  // edited one does not.
  return hashHex(bytes.data(), bytes.size()) + "-" + std::to_string(bytes.size());
}

// Runs `command` on `input`, keyed by `inputKey` (what the input holds).
std::string makeFrom(const std::string& input, const std::string& inputKey,
                     const std::string& command, const std::string& extension) {
  // An empty input means the step before failed; returning here keeps that step's message.
  if (input.empty()) return std::string();
  // The command enters the key with its placeholders unfilled, so temporary and input paths do not
  // affect the cache name.
  const std::string key = "from " + inputKey + ": " + command + " ." + extension;
  return produce(key, extension, [&](const std::string& out) {
    return runTool(substitute(substitute(command, "{in}", quoted(input)), "{out}", quoted(out)));
  });
}

}  // namespace

double toneFrequency(int channels, int channel) {
  static const double kTones[] = {440, 660, 880, 50, 1100, 1320, 1540, 1760};
  if (channels == 1) return 440;
  // The first eight channels have distinct tones, so swapped channels can be told apart by
  // frequency. After that they repeat: channel 9 gets 660 again.
  return kTones[channel % 8];
}

std::vector<double> toneFrequencies(int channels) {
  std::vector<double> tones;
  for (int c = 0; c < channels; ++c) tones.push_back(toneFrequency(channels, c));
  return tones;
}

int64_t Signal::frameCount() const {
  // A positive frame count overrides the seconds. Halves round away from zero: 0.5 s at 11025 Hz
  // is 5512.5, giving 5513 frames.
  return frames > 0 ? frames : static_cast<int64_t>(std::llround(seconds * sampleRate));
}

double Signal::tone(int channel) const {
  // The tone list may be shorter than the channel count; the remaining channels take the default
  // tones.
  if (static_cast<size_t>(channel) < tones.size()) return tones[static_cast<size_t>(channel)];
  return toneFrequency(channels, channel);
}

DWORD Signal::mask() const {
  if (channelMask) return channelMask;
  static const DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  // Each entry has as many bits set as its index has channels, such as 0x33 for 4. More than eight
  // channels give 0, which signalWavBytes writes as a plain header.
  return channels >= 0 && channels <= 8 ? kMasks[channels] : 0;
}

// This text is part of the cache key, so a new field that alters samples or header must be added
// here. It uses resolved values: 44100 frames and 1 second at 44100 Hz describe the same signal.
std::string Signal::describe() const {
  char text[256];
  std::snprintf(text, sizeof(text),
                "%d Hz, %d channels, %d bits, %lld frames, amplitude %.6g, "
                "mask 0x%X, %s header, tones",
                sampleRate, channels, bits, static_cast<long long>(frameCount()), amplitude,
                static_cast<unsigned>(mask()), plainHeader ? "plain" : "default");
  std::string out = text;
  for (int c = 0; c < channels; ++c) {
    std::snprintf(text, sizeof(text), " %.6g", tone(c));
    out += text;
  }
  return out;
}

Pcm signalPcm(const Signal& signal) {
  const double kPi = 3.14159265358979323846;
  Pcm pcm;
  pcm.channels = signal.channels;
  pcm.sampleRate = signal.sampleRate;
  pcm.bits = signal.bits;
  const bool extensible = !signal.plainHeader && (signal.channels > 2 || signal.bits > 16);
  // A zero mask is also the sign by which signalWavBytes picks the plain header.
  pcm.channelMask = extensible ? signal.mask() : 0;
  const int64_t frames = signal.frameCount();
  // The largest positive sample, 32767 for 16 bits. The 64-bit shift keeps the 32-bit case from
  // overflowing.
  const double full = static_cast<double>((1LL << (signal.bits - 1)) - 1);
  pcm.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(signal.channels));
  for (int c = 0; c < signal.channels; ++c) {
    const double f = signal.tone(c);
    for (int64_t n = 0; n < frames; ++n) {
      // The phase from the cycle position, exact for whole frequencies over
      // long files.
      const double cycle = std::fmod(f * static_cast<double>(n), signal.sampleRate);
      const double v = signal.amplitude * full * std::sin(2 * kPi * cycle / signal.sampleRate);
      // Samples are interleaved by frame: in stereo, channel 1 of frame 3 is at index 3 * 2 + 1 =
      // 7.
      pcm.samples[static_cast<size_t>(n) * static_cast<size_t>(signal.channels) +
                  static_cast<size_t>(c)] = static_cast<int32_t>(std::lround(v));
    }
  }
  return pcm;
}

std::vector<BYTE> signalWavBytes(const Signal& signal) {
  const Pcm pcm = signalPcm(signal);
  const std::vector<BYTE> data = pcmBytes(pcm);
  const bool extensible = pcm.channelMask != 0;
  const uint32_t blockAlign = static_cast<uint32_t>(signal.channels * signal.bits / 8);
  ByteWriter fmt;
  fmt.le16(extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM)
      .le16(static_cast<uint64_t>(signal.channels))
      .le32(static_cast<uint64_t>(signal.sampleRate))
      .le32(static_cast<uint64_t>(signal.sampleRate) * blockAlign)
      .le16(blockAlign)
      .le16(static_cast<uint64_t>(signal.bits));
  if (extensible) {
    // The 22 bytes that follow the size field are 2 for the valid bits, 4 for the mask and 16 for
    // the GUID.
    fmt.le16(22).le16(static_cast<uint64_t>(signal.bits)).le32(pcm.channelMask);
    fmt.bytes(&KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID));
  }
  // RIFF chunks start at even offsets, so odd data, such as a single mono 24-bit frame, needs one
  // more byte.
  const size_t pad = data.size() & 1;
  ByteWriter file;
  // The RIFF size leaves out its own 8-byte header but includes the pad, which the data size below
  // does not. With a plain header and 3 data bytes it is 4 + 8 + 16 + 8 + 3 + 1 = 40, for a file
  // of 48.
  file.fourcc("RIFF").le32(4 + 8 + fmt.size() + 8 + data.size() + pad).fourcc("WAVE");
  file.fourcc("fmt ").le32(fmt.size()).bytes(fmt.data());
  file.fourcc("data").le32(data.size()).bytes(data).fill(pad);
  return file.take();
}

std::string signalWav(const Signal& signal) {
  // The key describes the signal, not the writer: if the bytes written for a signal change, the
  // key text must change too, or old files keep being used.
  return produce("signal wav v1: " + signal.describe(), "wav", [&](const std::string& path) {
    const std::vector<BYTE> bytes = signalWavBytes(signal);
    if (bytes.empty() || !writeFile(path, bytes)) {
      t_lastToolOutput = "cannot write the WAVE file of " + signal.describe();
      return false;
    }
    return true;
  });
}

std::string makeFixtureFrom(const std::string& input, const std::string& command,
                            const std::string& extension) {
  return makeFrom(input, input.empty() ? std::string() : fileHash(input), command, extension);
}

std::string makeFixture(const Signal& signal, const std::string& command,
                        const std::string& extension) {
  // The signal's description stands in for a hash of the WAVE file, so that file need not be read
  // to find a cached result.
  return makeFrom(signalWav(signal), "signal " + signal.describe(), command, extension);
}

std::string makeFile(const std::string& command, const std::string& extension) {
  // Only the command text and extension form the key; the content of a file the command reads by
  // name is not noticed.
  return produce("command: " + command + " ." + extension, extension, [&](const std::string& out) {
    return runTool(substitute(command, "{out}", quoted(out)));
  });
}

std::string lastToolOutput() { return t_lastToolOutput; }
void recordToolFailure(const std::string& commandAndOutput) { t_lastToolOutput = commandAndOutput; }

std::string jmacJar() { return "/usr/share/java/jmac.jar"; }
std::string jmacCommand() { return "java -jar " + jmacJar(); }

const std::string& fixtureDirectory() {
  static const std::string directory = [] {
    const char* build = std::getenv("AK_BUILD_DIR");
    if (build && *build) {
      const std::string path = std::string(build) + "/tests/fixtures";
      std::error_code error;
      std::filesystem::create_directories(path, error);
      // When the directory cannot be created under the build tree, the temporary one below is used
      // instead.
      if (!error) return path;
    }
    static TempDir own;
    return own.path("fixtures");
  }();
  // Runs once, after the path is settled; it creates the temporary variant and has no effect on a
  // directory that already exists.
  static const bool made = [] {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return true;
  }();
  (void)made;
  return directory;
}

std::string hashHex(const void* data, size_t size) {
  // 64-bit FNV-1a: each byte is mixed in by xor before the multiplication, which wraps modulo
  // 2^64. With size 0 the data is not touched and the start value is returned as text.
  uint64_t h = 0xcbf29ce484222325ULL;
  const BYTE* p = static_cast<const BYTE*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  char text[17];
  // Padding with zeros gives 16 digits for any hash, and the buffer's 17th byte holds the
  // terminator.
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string hashHex(const std::string& text) { return hashHex(text.data(), text.size()); }

}  // namespace aktest
