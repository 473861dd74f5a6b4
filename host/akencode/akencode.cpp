// Encodes a WAVE file to MP3, FLAC or APE with the server's stream encoders:
// the encoder is made by class id through the server's class factory, and
// the PCM goes in through chunks of varying size.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "encoders/ape/iape_stream_encoder.h"
#include "encoders/encoder_interfaces.h"
#include "encoders/flac/iflac_stream_encoder.h"
#include "encoders/mp3/ilame_stream_encoder.h"
#include "host/akencode/wav_reader.h"
#include "host/sinks/file_sink.h"
#include "framework/class_ids.h"
#include "platform/com.h"
#include "platform/console.h"
#include "platform/module_loader.h"

namespace {

// Turns a command line into one encoding run. The parsed options choose an output format by file
// extension, and that row of the format table supplies the class id and the function that applies
// the settings. The input is opened and checked before the server module is loaded, and the output
// is created only after the encoder exists and has its settings and tags. PCM then flows from the
// reader through the encoder into the sink in uneven chunks. Errors after parsing travel as
// exceptions up to the entry point, and each path that leaves early first releases the encoder it
// holds.
struct Options {
  bool haveLevel = false, haveBitrate = false, haveVbr = false;
  int level = 0, bitrate = 0, vbr = 0;
  std::vector<std::pair<std::string, std::string>> tags;  // in order given
  std::string input, output;
};

struct Failure {
  std::string message;
};

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// The bit rates of MP3 frames: MPEG-1 layer III for 32 kHz and more,
// MPEG-2 and 2.5 for lower rates. Any other rate LAME would quietly change.
const int kMpeg1Bitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kMpeg2Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Joins the rates for an error message; the separator is left out while the list is empty, so {8,
// 16} gives "8, 16".
template <size_t N>
std::string listRates(const int (&rates)[N]) {
  std::string list;
  for (int rate : rates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return list;
}

template <size_t N>
bool isListed(const int (&rates)[N], int rate) {
  for (int r : rates)
    if (r == rate) return true;
  return false;
}

// Refuses a bit rate that no MP3 frame of the input's sample rate carries.
void checkMp3Bitrate(int bitrate, DWORD sampleRate) {
  // 32000 Hz itself counts as MPEG-1. At 44100 Hz a rate of 144 is refused and 320 passes; at
  // 22050 Hz it is the other way round.
  const bool mpeg1 = sampleRate >= 32000;
  if (mpeg1 ? isListed(kMpeg1Bitrates, bitrate) : isListed(kMpeg2Bitrates, bitrate)) return;
  throw Failure{"--bitrate " + std::to_string(bitrate) + " is no MP3 bit rate at " +
                std::to_string(sampleRate) + " Hz; give one of " +
                (mpeg1 ? listRates(kMpeg1Bitrates) : listRates(kMpeg2Bitrates)) + " kbit/s"};
}
typedef void (*ApplySettingsFn)(IEncoder* encoder, const Options& options, const CWavReader& wav);

void applyMp3Settings(IEncoder* encoder, const Options& options, const CWavReader&) {
  if (options.haveLevel)
    throw Failure{"--level does not apply to MP3 output (use --bitrate or --vbr)"};
  if (options.haveBitrate && options.haveVbr)
    throw Failure{"--bitrate and --vbr exclude each other"};
  // With neither option given, the encoder keeps its own defaults and its settings interface is
  // not asked for.
  if (!options.haveBitrate && !options.haveVbr) return;
  ILameStreamEncoder* settings = nullptr;
  if (FAILED(encoder->QueryInterface(IID_ILameStreamEncoder, reinterpret_cast<void**>(&settings))))
    throw Failure{"the MP3 encoder has no settings interface"};
  // Nonzero results are gathered here instead of thrown at once, so that the interface is released
  // on the way to the error.
  int refused = 0;
  std::string what;
  if (options.haveBitrate) {
    refused |= settings->SetBitrateMode(0);
    refused |= settings->SetBitrate(options.bitrate);
    what = "--bitrate " + std::to_string(options.bitrate);
  } else {
    // The mode is set before the value that belongs to it: mode 0 goes with a bit rate, mode 2
    // with a VBR quality.
    refused |= settings->SetBitrateMode(2);
    refused |= settings->SetVbrQuality(options.vbr);
    what = "--vbr " + std::to_string(options.vbr) + " (0 to 9)";
  }
  settings->Release();
  if (refused) throw Failure{"the MP3 encoder refuses " + what};
}

void applyApeSettings(IEncoder* encoder, const Options& options, const CWavReader&) {
  if (options.haveBitrate || options.haveVbr)
    throw Failure{"--bitrate and --vbr do not apply to APE output (use --level)"};
  if (!options.haveLevel) return;
  IApeStreamEncoder* settings = nullptr;
  if (FAILED(encoder->QueryInterface(IID_IApeStreamEncoder, reinterpret_cast<void**>(&settings))))
    throw Failure{"the APE encoder has no settings interface"};
  // The result is kept until after Release, because throwing straight away would leak the
  // reference from QueryInterface.
  const int refused = settings->SetCompressionLevel(options.level);
  settings->Release();
  if (refused) throw Failure{"the APE encoder refuses --level " + std::to_string(options.level)};
}

void applyFlacSettings(IEncoder* encoder, const Options& options, const CWavReader& wav) {
  if (options.haveBitrate || options.haveVbr)
    throw Failure{"--bitrate and --vbr do not apply to FLAC output (use --level)"};
  // The library takes any level and holds it to 8: the range is checked here.
  if (options.haveLevel && (options.level < 0 || options.level > 8))
    throw Failure{"the FLAC encoder refuses --level " + std::to_string(options.level) +
                  " (0 to 8)"};
  IFlacStreamEncoder* settings = nullptr;
  if (FAILED(encoder->QueryInterface(IID_IFlacStreamEncoder, reinterpret_cast<void**>(&settings))))
    throw Failure{"the FLAC encoder has no settings interface"};
  // Without --level nothing is set and the result counts as accepted, but the interface is still
  // needed for the sample total below.
  int refused = options.haveLevel ? settings->SetCompressionLevel(options.level) : 0;
  // STREAMINFO is written first and never again: it carries the total only
  // when it is declared here. The reader's data bytes are all there.
  const uint64_t frames = wav.format().nBlockAlign ? wav.dataBytes() / wav.format().nBlockAlign : 0;
  // The estimate is passed as an int, so a longer input goes undeclared rather than with a wrapped
  // number.
  if (!refused && frames > 0 && frames <= 0x7FFFFFFF)
    settings->SetTotalSamplesEstimate(static_cast<int>(frames));
  settings->Release();
  if (refused) throw Failure{"the FLAC encoder refuses --level " + std::to_string(options.level)};
}

// One row for each output type. A new format needs a row in the table, and a settings function if
// it takes options.
struct OutputFormat {
  const char* extension;
  const char* name;
  // Must point to an object that outlives the table, since only the address is kept.
  const CLSID* clsid;
  ApplySettingsFn applySettings;  // NULL: the format takes no settings yet
};

const OutputFormat kFormats[] = {
    {".mp3", "MP3", &CLSID_LameEncoder, applyMp3Settings},
    {".flac", "FLAC", &CLSID_FlacEncoder, applyFlacSettings},
    {".ape", "APE", &CLSID_ApeEncoder, applyApeSettings},
};

// Gives the extension with its dot, in lower case: "Song.FLAC" becomes ".flac". A dot in a
// directory name does not count, so "out.d/song" gives an empty string.
std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  // The cast to unsigned char matters: tolower is undefined for the negative values that a signed
  // char can hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::wstring toWide(const std::string& text) {
  const UINT codePage = platform::ArgumentCodePage();
  // The first call only measures. The length -1 means that the text ends at its terminator, and
  // the count includes that terminator, so "abc" gives 4.
  const int n = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), n);
  return std::wstring(wide.data());
}

const char kUsage[] =
    "usage: akencode [--level N] [--bitrate KBPS] [--vbr Q] [--title T] [--artist A]\n"
    "                [--album B] [--tag NAME=VALUE]... INPUT.wav OUTPUT.{mp3,flac,ape}\n";

// Accepts a whole decimal number and nothing after it: "12" passes, "12x" and an empty string do
// not. On failure *value is left as it was.
bool parseInt(const char* text, int* value) {
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a bad number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // The explicit bounds are needed where long is wider than int. They are symmetric, so
  // -2147483648 is refused too.
  if (errno != 0 || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L)
    return false;
  *value = static_cast<int>(v);
  return true;
}

// false with a message for a malformed command line.
bool parseArguments(int argc, char** argv, Options* options, std::string* error) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Whatever does not begin with two dashes is a file name, even "-" or "-x".
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      files.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    // The next argument is taken as the value whatever it looks like: "--title --level" sets the
    // title to "--level".
    const char* value = argv[++i];
    int* number = nullptr;
    bool* flag = nullptr;
    if (arg == "--level") {
      number = &options->level, flag = &options->haveLevel;
    } else if (arg == "--bitrate") {
      number = &options->bitrate, flag = &options->haveBitrate;
    } else if (arg == "--vbr") {
      number = &options->vbr, flag = &options->haveVbr;
    } else if (arg == "--title") {
      // The control character at the front keeps these three names apart from the ones given with
      // --tag, so "--tag title=X" goes to SetTag and not to SetTitle. setTags compares against the
      // same literals, so both places must change together.
      options->tags.emplace_back("\x01title", value);
    } else if (arg == "--artist") {
      options->tags.emplace_back("\x01artist", value);
    } else if (arg == "--album") {
      options->tags.emplace_back("\x01album", value);
    } else if (arg == "--tag") {
      const char* equals = std::strchr(value, '=');
      // The name must not be empty, but the value may be. Only the first equals sign splits:
      // "A=b=c" gives the name "A" and the value "b=c".
      if (!equals || equals == value) {
        *error = std::string("--tag needs NAME=VALUE, not \"") + value + "\"";
        return false;
      }
      options->tags.emplace_back(std::string(value, equals), equals + 1);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
    // Set only for the numeric options. When one is repeated, the last value wins.
    if (number) {
      if (!parseInt(value, number)) {
        *error = arg + " needs a number, not \"" + value + "\"";
        return false;
      }
      *flag = true;
    }
  }
  if (options->haveBitrate && options->bitrate <= 0) {
    *error = "--bitrate needs a positive number of kbit/s";
    return false;
  }
  if (files.size() != 2) {
    *error = "give one input and one output file";
    return false;
  }
  options->input = files[0];
  options->output = files[1];
  return true;
}

// Must run before Start, because the encoder is given its tags up front. Tags are passed on in
// command-line order.
void setTags(IEncoder* encoder, const Options& options) {
  for (const auto& tag : options.tags) {
    const std::wstring value = toWide(tag.second);
    if (tag.first == "\x01title") {
      encoder->SetTitle(value.c_str());
    } else if (tag.first == "\x01artist") {
      encoder->SetArtist(value.c_str());
    } else if (tag.first == "\x01album") {
      encoder->SetAlbum(value.c_str());
    } else {
      encoder->SetTag(toWide(tag.first).c_str(), value.c_str());
    }
  }
}

// Chunk sizes from 1 byte to 64 KiB in a fixed pseudo-random order, so that
// frames are split at every possible place.
class ChunkSizes {
 public:
  size_t next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The shift drops the
    // lowest bits, which repeat soonest in a generator of this kind. From the seed 12345 the state
    // becomes 87628868, and the first size is 1 + 342300 % 65536 = 14621.
    m_state = m_state * 1664525u + 1013904223u;
    return 1 + ((m_state >> 8) % kMaxChunk);
  }
  // Also the size of the buffer in encodeFile, so no size from next() can overrun it.
  static const size_t kMaxChunk = 65536;

 private:
  // A fixed seed gives the same splits on each run, so a failure can be repeated.
  uint32_t m_state = 12345;
};

class Progress {
 public:
  explicit Progress(uint64_t total) : m_total(total), m_show(platform::IsTerminal(stderr)) {}
  void update(uint64_t done) {
    // An empty input has a total of 0, which would divide by zero below.
    if (!m_show || m_total == 0) return;
    const int percent = static_cast<int>(done * 100 / m_total);
    // Redraws only when the whole percentage changes, not for each chunk.
    if (percent == m_percent) return;
    m_percent = percent;
    std::fprintf(stderr, "\rakencode: %3d%%", percent);
    std::fflush(stderr);
  }
  void end() {
    if (m_show && m_percent >= 0) std::fprintf(stderr, "\n");
  }

 private:
  uint64_t m_total;
  bool m_show;
  // -1 differs from any real percentage, so 0% is still drawn, and end() can tell that no line was
  // begun.
  int m_percent = -1;
};

std::string describe(const WAVEFORMATEX& f) {
  return std::to_string(f.nChannels) + " channels, " + std::to_string(f.wBitsPerSample) +
         " bits, " + std::to_string(f.nSamplesPerSec) + " Hz";
}

// Takes over the caller's reference to the encoder and releases it on each way out, so the caller
// must not touch it afterwards.
void encodeFile(IEncoder* encoder, const OutputFormat& format, const Options& options,
                CWavReader& wav) {
  CFileSink sink;
  if (!sink.create(options.output)) {
    encoder->Release();
    throw Failure{"cannot create " + options.output};
  }
  // Tells the handler below whether Start succeeded, since Finish is called only on a started
  // encoder.
  bool started = false;
  try {
    if (encoder->Start(&sink, &wav.format()) != 0)
      throw Failure{std::string("the ") + format.name + " encoder refuses this input (" +
                    describe(wav.format()) + "), its settings or its tags"};
    started = true;
    std::vector<BYTE> buffer(ChunkSizes::kMaxChunk);
    ChunkSizes sizes;
    Progress progress(wav.dataBytes());
    for (;;) {
      // The reader cuts the request at the end of the data, so the last chunk may be shorter than
      // asked; 0 ends the loop.
      const size_t got = wav.read(buffer.data(), sizes.next());
      if (got == 0) break;
      if (encoder->Encode(buffer.data(), static_cast<int>(got)) != 0) {
        progress.end();
        // dataRead() already includes the failed chunk. If 5000 bytes were read and the last 1000
        // failed, the message names byte 4000.
        throw Failure{"encoding failed at byte " + std::to_string(wav.dataRead() - got) +
                      " of the input's PCM"};
      }
      progress.update(wav.dataRead());
    }
    progress.end();
    if (wav.dataRead() == 0) std::fprintf(stderr, "akencode: warning: the input holds no PCM\n");
    if (encoder->Finish() != 0) throw Failure{"completing the stream failed"};
    // The encoder may still write while it is released, so the sink closes after.
    encoder->Release();
  } catch (...) {
    if (started) encoder->Finish();
    encoder->Release();
    // Closed before the removal, because Windows does not delete a file that is still open this
    // way.
    sink.close();
    std::remove(options.output.c_str());
    throw;
  }
  if (!sink.close()) {
    // An output that could not be flushed is incomplete, so it is not left behind.
    std::remove(options.output.c_str());
    throw Failure{"writing " + options.output + " failed"};
  }
}

int run(const Options& options) {
  const std::string extension = lowerExtension(options.output);
  const OutputFormat* format = nullptr;
  for (const OutputFormat& f : kFormats)
    if (extension == f.extension) format = &f;
  if (!format)
    throw Failure{"unknown output format \"" + extension + "\" (give .mp3, .flac or .ape)"};

  // The output must not overwrite the input it is made from.
  std::error_code error;
  // The overload with an error code does not throw when the output does not exist yet; it returns
  // false and the run goes on.
  if (std::filesystem::equivalent(options.input, options.output, error))
    throw Failure{"the output " + options.output + " is the input file"};

  CWavReader wav;
  if (!wav.open(options.input)) throw Failure{wav.error()};
  // Checked while nothing has been created, so a bad rate leaves an existing output file
  // untouched.
  if (IsEqualGUID(*format->clsid, CLSID_LameEncoder) && options.haveBitrate)
    checkMp3Bitrate(options.bitrate, wav.format().nSamplesPerSec);

  platform::ModuleHandle module = platform::LoadModule(AK_SERVER_PATH);
  if (!module)
    throw Failure{std::string("cannot load the server ") + AK_SERVER_PATH + ": " +
                  platform::LastModuleError()};
  // Unloads the module on return and on a throw alike. The factory and the encoder must be
  // released before this runs, as their code lives in the module.
  struct Unload {
    platform::ModuleHandle module;
    ~Unload() { platform::FreeModule(module); }
  } unload{module};
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(platform::GetModuleSymbol(module, "DllGetClassObject"));
  if (!getClassObject) throw Failure{"the server does not export DllGetClassObject"};

  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(*format->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (hr == CLASS_E_CLASSNOTAVAILABLE) throw Failure{"no encoder for " + extension};
  if (FAILED(hr) || !factory) throw Failure{"the server's class factory failed"};
  IEncoder* encoder = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IEncoder, reinterpret_cast<void**>(&encoder));
  // Released before the result is checked, so that a failed creation does not leak the factory.
  factory->Release();
  if (FAILED(hr) || !encoder) throw Failure{std::string("cannot create the ") + format->name + " encoder"};

  try {
    const bool wantsSettings = options.haveLevel || options.haveBitrate || options.haveVbr;
    if (format->applySettings) {
      format->applySettings(encoder, options, wav);
    } else if (wantsSettings) {
      throw Failure{std::string("the ") + format->name + " encoder takes no settings here"};
    }
    // Inside the try block together with the settings, because this function still owns the
    // encoder until encodeFile takes it.
    setTags(encoder, options);
  } catch (...) {
    encoder->Release();
    throw;
  }
  encodeFile(encoder, *format, options, wav);  // releases the encoder
  return 0;
}

}  // namespace

// Returns 0 on success, 1 when the run fails and 2, with the usage text, for a malformed command
// line.
int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "akencode: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  try {
    return run(options);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "akencode: %s\n", failure.message.c_str());
    return 1;
  }
}
