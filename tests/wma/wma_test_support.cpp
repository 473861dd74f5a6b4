// WMA fixtures made by ffmpeg.
#include "tests/wma/wma_test_support.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "tests/support/reference_decoders.h"

namespace wmatest {

namespace {

// Makes short WMA files with ffmpeg and hands them to the tests as a format block, packets and
// reference PCM. wmaStream finds the name in wmaSpecs, encodes the tone, takes the format block
// from the ASF header through asfWaveFormat and the packets from ffprobe, and keeps the outcome in
// tables guarded by one mutex. The remaining functions turn such a stream into plain bytes,
// push-source samples or ffmpeg's decode; synthesizedFormat needs no stream and builds a format
// block by hand.
aktest::Signal signal(int rate, int channels, double seconds) {
  aktest::Signal s;
  s.sampleRate = rate;
  s.channels = channels;
  s.seconds = seconds;
  return s;
}

}  // namespace

const std::vector<WmaSpec>& wmaSpecs() {
  static const std::vector<WmaSpec> specs = {
      {"wmav2_stereo_44k", signal(44100, 2, 2.5), "-c:a wmav2 -b:a 128k"},
      {"wmav2_mono_8k", signal(8000, 1, 1.7), "-c:a wmav2 -b:a 24k"},
      {"wmav2_stereo_48k", signal(48000, 2, 1.3), "-c:a wmav2 -b:a 96k"},
      {"wmav1_mono_22k", signal(22050, 1, 2), "-c:a wmav1 -b:a 32k"},
      {"wmav1_stereo_32k", signal(32000, 2, 1.1), "-c:a wmav1 -b:a 64k"},
  };
  return specs;
}

WAVEFORMATEX WmaStream::wave() const {
  WAVEFORMATEX w = {};
  // A block too short for the structure gives all zeros, so block() is 0 and wmaStream turns the
  // stream down.
  if (format.size() >= sizeof(w)) std::memcpy(&w, format.data(), sizeof(w));
  return w;
}

std::vector<BYTE> WmaStream::packetBytes() const {
  std::vector<BYTE> bytes;
  for (const aktest::ProbedPacket& p : packets) bytes.insert(bytes.end(), p.data.begin(), p.data.end());
  return bytes;
}

bool asfWaveFormat(const std::vector<BYTE>& file, std::vector<BYTE>* format) {
  // The Audio Media stream type GUID, as it lies in the file.
  static const BYTE audioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
  // The GUID follows the object's 16-byte id and 8-byte size, hence the start at 24. Behind it, 40
  // bytes lead to the first length (16 + 16 + 8) and 54 to the data (40 + 4 + 4 + 2 + 4), so the
  // bound keeps each read below inside the file.
  for (size_t p = 24; p + 54 <= file.size(); ++p) {
    if (std::memcmp(&file[p], audioMedia, 16) != 0) continue;
    // Stream type, error correction type and time offset come before the
    // type-specific data's length; its data follows the error correction
    // data's length, the flags and a reserved field.
    const size_t at = p + 40;
    // Little-endian. The top byte is widened to unsigned first, because a BYTE promotes to int and
    // 0x80 shifted by 24 would not fit in one.
    const uint32_t length = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
                            (static_cast<uint32_t>(file[at + 3]) << 24);
    const size_t data = p + 54;
    // The loop's bound has data at or before the file's end, so the subtraction cannot wrap, while
    // data + length might on a 32-bit size_t.
    if (length < sizeof(WAVEFORMATEX) || length > file.size() - data) return false;
    format->assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                   file.begin() + static_cast<std::ptrdiff_t>(data + length));
    return true;
  }
  return false;
}

const WmaStream* wmaStream(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, const WmaStream*> made;
  // A deque leaves its elements in place on push_back, so the pointers kept in the map and by
  // callers stay valid; a vector would move them.
  static std::deque<WmaStream> streams;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const WmaStream* result = nullptr;
  for (const WmaSpec& spec : wmaSpecs()) {
    if (name != spec.name) continue;
    WmaStream s;
    s.path = aktest::makeFixture(
        spec.signal, std::string("ffmpeg -v error -y -i {in} ") + spec.encoder + " -f asf {out}",
        "wma");
    if (s.path.empty() || !asfWaveFormat(aktest::readFile(s.path), &s.format) ||
        !aktest::probePackets(s.path, &s.packets, 0, true) || s.packets.empty() || s.block() == 0)
      break;
    streams.push_back(std::move(s));
    result = &streams.back();
  }
  // Failures and unknown names are stored as NULL too, so a later call returns at once without
  // running the tools again.
  made[name] = result;
  return result;
}

bool referencePcm(const WmaStream& stream, int bits, aktest::Pcm* pcm) {
  return aktest::decodeWithFfmpeg(stream.path, pcm, bits);
}

std::vector<BYTE> synthesizedFormat(WORD tag, WORD channels, DWORD rate, DWORD mask,
                                    WORD decodeFlags, WORD setupBytes, WORD bits) {
  std::vector<BYTE> format(sizeof(WAVEFORMATEX) + setupBytes, 0);
  WAVEFORMATEX w = {};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = 24000;
  w.nBlockAlign = 4459;
  w.wBitsPerSample = bits;
  w.cbSize = setupBytes;
  std::memcpy(format.data(), &w, sizeof(w));
  BYTE* setup = format.data() + sizeof(WAVEFORMATEX);
  // The last field ends at setup byte 15, so with fewer than 16 the setup bytes stay zero.
  if (setupBytes >= 16) {
    setup[0] = static_cast<BYTE>(bits);
    std::memcpy(setup + 2, &mask, 4);
    std::memcpy(setup + 14, &decodeFlags, 2);
  }
  return format;
}

std::vector<host::PushSample> pushSamples(const WmaStream& stream) {
  std::vector<host::PushSample> samples;
  for (const aktest::ProbedPacket& p : stream.packets) {
    host::PushSample s;
    s.bytes = p.data;
    s.start = aktest::toReferenceTime(p.pts, p.timeBase);
    s.stop = p.duration == aktest::kNoValue
                 ? s.start
                 : aktest::toReferenceTime(p.pts + p.duration, p.timeBase);
    s.hasTime = p.pts != aktest::kNoValue;
    s.syncPoint = p.keyframe;
    samples.push_back(std::move(s));
  }
  return samples;
}

}  // namespace wmatest
