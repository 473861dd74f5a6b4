// Decodes an audio file to WAV the way the player does: the host's source
// over the file, every splitter of the server's class table tried in turn
// until one connects, every decoder tried on each output pin that carries
// compressed audio, and the host's renderer streaming the PCM to the file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/class_list.h"
#include "framework/media_types.h"
#include "host/testhost/graph.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#ifdef AK_HOST_VORBIS
#include "host/vorbis/vorbis_decode_filter.h"
#endif
#include "platform/baseclasses/streams.h"
#include "platform/console.h"
#include "platform/module_loader.h"

namespace {

// Plays an audio file through a filter graph and writes the decoded PCM to WAV files, one for each
// output pin of the splitter. main loads the server and hands its DllGetClassObject to Player,
// whose steps must run in the order openSource, connectSplitter, connectStreams, report, play,
// write, since each relies on the source, splitter or streams that earlier ones stored. A step
// that cannot go on throws a Failure, whose code becomes the exit code. The player is destroyed
// before the module is freed, because the filters' code lives in that module.
typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// Code 2 also covers a splitter without output pins, and 3 a renderer that refuses the splitter's
// own PCM. A server that cannot be loaded ends with 4, like failures while opening, playing or
// writing.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoSplitter = 2,
  kExitNoDecoder = 3,
  kExitFailed = 4,
};

const char kUsage[] = "usage: akdecode [--seek SECONDS] [--quiet] [--download] INPUT OUTPUT.wav\n";

struct Options {
  double seekSeconds = 0;
  bool seek = false;
  bool quiet = false;
  bool download = false;
  std::string input, output;
};

// Options and file names may come in any order, and a repeated --seek takes the last value. A lone
// "-" counts as a file name. On failure `error` is set, and `options` may already be partly
// filled.
bool parseArguments(int argc, char** argv, Options* options, std::string* error) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--download") {
      options->download = true;
    } else if (arg == "--seek") {
      if (i + 1 >= argc) {
        *error = "--seek needs a number of seconds";
        return false;
      }
      const char* text = argv[++i];
      errno = 0;
      char* end = nullptr;
      // The test is written as !(value >= 0) so that "nan" fails it too. "inf" exceeds the upper
      // limit, and "1e999" sets errno. The limit of 9.0e11 seconds is 9.0e18 units, just under the
      // 64-bit maximum of about 9.22e18.
      const double value = std::strtod(text, &end);
      // Held below what 100 ns units in 64 bits can hold.
      if (errno != 0 || end == text || *end != '\0' || !(value >= 0) || value > 9.0e11) {
        *error = std::string("--seek needs a number of seconds from 0, not \"") + text + "\"";
        return false;
      }
      options->seekSeconds = value;
      options->seek = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    *error = "give one input and one output file";
    return false;
  }
  options->input = files[0];
  options->output = files[1];
  return true;
}

// The player's own decoders, tried on a pin that no decoder of the server
// takes: Vorbis, which the server leaves to the player.
struct HostDecoder {
  const char* name;
  LPFNNewCOMObject create;
};
// The null row ends the search in connectStreams and keeps the array from being empty when
// AK_HOST_VORBIS is not defined.
const HostDecoder kHostDecoders[] = {
#ifdef AK_HOST_VORBIS
    {"VorbisDecoder (host)", host::CVorbisDecodeFilter::CreateInstance},
#endif
    {nullptr, nullptr},
};

IBaseFilter* createHostFilter(const HostDecoder& decoder) {
  HRESULT hr = S_OK;
  CUnknown* object = decoder.create(nullptr, &hr);
  // An object that reports a failed construction has no reference yet, so it is deleted directly
  // instead of released. On success the interface obtained below carries the reference, and the
  // caller must release it.
  if (!object || FAILED(hr)) {
    delete object;
    return nullptr;
  }
  IBaseFilter* filter = nullptr;
  if (FAILED(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
    return nullptr;
  return filter;
}

struct Failure {
  int code;
  std::string message;
};

// Releases a COM pointer when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns; no AddRef is made.
  explicit Ref(T* p) : m_p(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset(T* p = nullptr) {
    if (m_p) m_p->Release();
    m_p = p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  // Drops the held pointer first, so a call that fails without writing its result leaves NULL here
  // instead of a stale pointer.
  T** out() {
    reset();
    return &m_p;
  }

 private:
  T* m_p = nullptr;
};

// A new filter of the class, or NULL when the server does not make it.
IBaseFilter* createFilter(GetClassObjectFn getClassObject, const CLSID& clsid) {
  Ref<IClassFactory> factory;
  if (FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.out()))) ||
      !factory.get())
    return nullptr;
  IBaseFilter* filter = nullptr;
  if (FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
    return nullptr;
  return filter;
}

// Each returned pin carries the reference that Next gave it, which passes to the caller. Pins of
// the other direction are released here.
std::vector<IPin*> outputPins(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  Ref<IEnumPins> pinEnum;
  if (FAILED(filter->EnumPins(pinEnum.out()))) return pins;
  IPin* pin = nullptr;
  while (pinEnum->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
      pins.push_back(pin);
    else
      pin->Release();
  }
  return pins;
}

// The pin's first offered type (its best).
bool firstMediaType(IPin* pin, CMediaType* type) {
  Ref<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.out()))) return false;
  AM_MEDIA_TYPE* first = nullptr;
  if (types->Next(1, &first, nullptr) != S_OK || !first) return false;
  *type = *first;
  // The assignment above made a deep copy, format block included, so the enumerator's type can be
  // freed.
  DeleteMediaType(first);
  return true;
}

bool waveFormatOf(const AM_MEDIA_TYPE& type, WAVEFORMATEX* wfx) {
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || !type.pbFormat ||
      type.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  std::memcpy(wfx, type.pbFormat, sizeof(*wfx));
  return true;
}

// Either sign is enough: the PCM subtype, whatever the format block holds, or a wave format with
// the PCM tag under another subtype.
bool isPcm(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio)) return false;
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM)) return true;
  WAVEFORMATEX wfx;
  return waveFormatOf(type, &wfx) && wfx.wFormatTag == WAVE_FORMAT_PCM;
}

std::string describeFormat(const AM_MEDIA_TYPE& type) {
  char text[160];
  if (IsEqualGUID(type.formattype, FORMAT_VorbisFormat2) && type.pbFormat &&
      type.cbFormat >= sizeof(VORBISFORMAT2)) {
    VORBISFORMAT2 vorbis;
    std::memcpy(&vorbis, type.pbFormat, sizeof(vorbis));
    std::snprintf(text, sizeof(text), "Vorbis, %u Hz, %u channel%s",
                  static_cast<unsigned>(vorbis.SamplesPerSec), static_cast<unsigned>(vorbis.Channels),
                  vorbis.Channels == 1 ? "" : "s");
    return text;
  }
  WAVEFORMATEX wfx;
  if (!waveFormatOf(type, &wfx)) return "no wave format";
  std::snprintf(text, sizeof(text), "tag 0x%04X, %u Hz, %u channel%s, %u bits", wfx.wFormatTag,
                static_cast<unsigned>(wfx.nSamplesPerSec), wfx.nChannels,
                wfx.nChannels == 1 ? "" : "s", wfx.wBitsPerSample);
  return text;
}

std::string formatSeconds(double seconds) {
  char text[64];
  // The minutes are whole / 60, and the seconds are what remains after the full minutes. 125.5
  // gives 2 and 125.5 - 120, so "2:05.500". Hours are not split off: 3725 gives "62:05.000".
  const long long whole = static_cast<long long>(seconds);
  std::snprintf(text, sizeof(text), "%lld:%06.3f", whole / 60,
                seconds - static_cast<double>(whole - whole % 60));
  return text;
}

// The output file of the n-th stream: OUTPUT for the first, OUTPUT with
// "-N" before its extension for the others.
std::string streamOutput(const std::string& output, size_t n) {
  if (n == 0) return output;
  const size_t slash = output.find_last_of("/\\");
  size_t dot = output.find_last_of('.');
  // A dot before the last slash belongs to a directory, not to an extension. For n = 1,
  // "out/a.wav" becomes "out/a-2.wav" and "v1.2/out" becomes "v1.2/out-2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
  return output.substr(0, dot) + "-" + std::to_string(n + 1) + output.substr(dot);
}

// Whether both paths name one file (through links too); false when either
// does not exist.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

// The three COM pointers are owned references, but the struct does not release them itself;
// ~Player does. That lets the vector copy its elements as it grows without disturbing the counts.
// decoderName stays NULL for a stream that is PCM already.
struct Stream {
  IPin* splitterPin = nullptr;
  IBaseFilter* decoder = nullptr;
  const char* decoderName = nullptr;
  host::CRendererFilter* renderer = nullptr;
  CMediaType compressed;
};

class Player {
 public:
  Player(GetClassObjectFn getClassObject, const Options& options)
      : m_getClassObject(getClassObject), m_options(options), m_graph(host::CGraph::Create()) {}

  ~Player() {
    // Streaming has to end before the pins and filters are let go. The download thread is stopped
    // before the reference to the source it feeds is dropped. The null checks matter because a
    // Failure can leave the setup at any step.
    if (m_graph) m_graph->stop();
    for (Stream& s : m_streams) {
      if (s.splitterPin) s.splitterPin->Release();
      if (s.decoder) s.decoder->Release();
      if (s.renderer) s.renderer->Release();
    }
    if (m_splitter) m_splitter->Release();
    if (m_source) {
      m_source->stopDownloadThread();
      m_source->Release();
    }
    // The graph releases the filters it holds.
    if (m_graph) m_graph->NonDelegatingRelease();
  }

  void openSource() {
    if (sameFile(m_options.input, m_options.output))
      throw Failure{kExitFailed, "the output " + m_options.output + " is the input file"};
    m_source = host::CSourceFilter::CreateFromFile(m_options.input);
    if (!m_source) throw Failure{kExitFailed, "cannot open " + m_options.input};
    LONGLONG length = 0;
    m_source->pin()->GetLength(&length);
    if (m_options.download && length > 0) {
      // A file still being written: a little is there at once, the rest
      // arrives in steps while the file plays.
      const LONGLONG initial = length < 65536 ? length / 2 : 65536;
      // A 40,000-byte file starts with 20,000 bytes, a 10,000,000-byte one with 65,536. For the
      // latter, length / 200 + 1 gives 50,001; the + 1 keeps that figure above zero for files
      // under 200 bytes.
      m_source->simulateDownload(initial);
      m_source->startDownloadThread(length / 200 + 1, 5);
    }
    m_graph->AddFilter(m_source, L"source");
  }

  void connectSplitter() {
    // Every splitter of the class list in its order; a class the server has
    // not built answers no class factory and is passed over.
    for (const ClassInfo& row : kClassList) {
      if (row.kind != ClassKind::kSplitter) continue;
      IBaseFilter* splitter = createFilter(m_getClassObject, *row.clsid);
      if (!splitter) continue;
      // A candidate joins the graph before it is connected. One that fails is removed and released
      // before the next is created, so the name "splitter" is free again. The one that connects
      // keeps its creation reference in m_splitter.
      m_graph->AddFilter(splitter, L"splitter");
      Ref<IPin> input(host::CGraph::findPin(splitter, PINDIR_INPUT));
      if (input.get() && m_graph->connect(m_source->pin(), input.get()) == S_OK) {
        m_splitter = splitter;
        m_splitterName = row.text;
        return;
      }
      m_graph->RemoveFilter(splitter);
      splitter->Release();
    }
    throw Failure{kExitNoSplitter, "no splitter accepts " + m_options.input};
  }

  void connectStreams() {
    std::vector<IPin*> pins = outputPins(m_splitter);
    if (pins.empty()) throw Failure{kExitNoSplitter, "the splitter offers no stream"};
    for (IPin* pin : pins) {
      m_streams.push_back(Stream());
      // The reference stays valid for the whole pass, because the vector grows only at the start
      // of the next one. The pin is stored at once so that ~Player releases it if a later step
      // throws.
      Stream& stream = m_streams.back();
      stream.splitterPin = pin;
      // The result is not checked: a pin that offers no type leaves `compressed` empty, which
      // isPcm rejects, so the decoders are still tried on it.
      firstMediaType(pin, &stream.compressed);
      stream.renderer = host::CRendererFilter::Create();
      // The PCM goes to the file as it plays; the file is made at its
      // first sample.
      const std::string output = streamOutput(m_options.output, m_streams.size() - 1);
      // openSource checked only the plain output name; the names made for later streams are new
      // and need their own check.
      if (sameFile(m_options.input, output))
        throw Failure{kExitFailed, "the output " + output + " is the input file"};
      stream.renderer->setOutputFile(output);
      // Names are unique in a graph: each stream's filters carry its number.
      const std::wstring number = std::to_wstring(m_streams.size());
      m_graph->AddFilter(stream.renderer, (L"renderer " + number).c_str());
      if (isPcm(stream.compressed)) {
        if (m_graph->connect(pin, stream.renderer->pin()) != S_OK)
          throw Failure{kExitNoDecoder, "the renderer refuses the splitter's PCM"};
        continue;
      }
      // Decoders are tried in table order and the first that connects on both sides wins.
      // tryDecoder accepts the NULL of a class the server does not make and takes over the
      // reference of any other, so nothing is released here.
      for (const ClassInfo& row : kClassList) {
        if (row.kind != ClassKind::kDecoder) continue;
        IBaseFilter* decoder = createFilter(m_getClassObject, *row.clsid);
        if (tryDecoder(&stream, decoder, row.text, number)) break;
      }
      for (const HostDecoder& decoder : kHostDecoders) {
        if (stream.decoder || !decoder.create) break;
        tryDecoder(&stream, createHostFilter(decoder), decoder.name, number);
      }
      if (!stream.decoder)
        throw Failure{kExitNoDecoder,
                      "no decoder accepts the stream (" + describeFormat(stream.compressed) + ")"};
    }
  }

  void report() {
    std::printf("splitter: %s\n", m_splitterName);
    // showPlayed uses this value for its percentage, so report has to run before play. It stays -1
    // when the splitter has no IMediaSeeking or GetDuration fails.
    m_duration = -1;
    Ref<IMediaSeeking> seeking;
    if (SUCCEEDED(m_splitter->QueryInterface(IID_IMediaSeeking,
                                             reinterpret_cast<void**>(seeking.out())))) {
      LONGLONG duration = 0;
      if (SUCCEEDED(seeking->GetDuration(&duration))) m_duration = duration;
    }
    for (size_t i = 0; i < m_streams.size(); ++i) {
      const Stream& s = m_streams[i];
      std::printf("stream %zu: %s\n", i + 1, describeFormat(s.compressed).c_str());
      std::printf("  decoder: %s\n", s.decoderName ? s.decoderName : "none (PCM)");
      const std::vector<BYTE> format = s.renderer->waveFormat();
      if (format.size() >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, format.data(), sizeof(wfx));
        std::printf("  output: %u Hz, %u channel%s, %u bits\n",
                    static_cast<unsigned>(wfx.nSamplesPerSec), wfx.nChannels,
                    wfx.nChannels == 1 ? "" : "s", wfx.wBitsPerSample);
      }
    }
    if (m_duration >= 0 && m_duration != 0x7FFFFFFFFFFFFFFFLL)
      std::printf("duration: %s\n", formatSeconds(static_cast<double>(m_duration) / 1e7).c_str());
    else
      std::printf("duration: unknown\n");
    std::fflush(stdout);
  }

  void play() {
    if (m_options.seek) {
      Ref<IMediaSeeking> seeking;
      if (FAILED(m_splitter->QueryInterface(IID_IMediaSeeking,
                                            reinterpret_cast<void**>(seeking.out()))))
        throw Failure{kExitFailed, "the splitter cannot seek"};
      // The seek is set before the graph runs, so playback begins at the new position. Positions
      // count 100 ns units: 90.5 seconds become 905,000,000.
      LONGLONG position = static_cast<LONGLONG>(std::llround(m_options.seekSeconds * 1e7));
      if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning)))
        throw Failure{kExitFailed, "the splitter refuses the seek"};
    }
    if (FAILED(m_graph->run())) throw Failure{kExitFailed, "the graph does not run"};
    const bool showProgress = !m_options.quiet && platform::IsTerminal(stderr);
    LONG result = 0;
    // Zero means the graph is still playing. The wait returns after at most 250 ms in that case,
    // which sets the pace of the progress line.
    while ((result = m_graph->waitForCompletion(250)) == 0) {
      if (showProgress) showPlayed();
    }
    // Prints 60 spaces between two carriage returns to wipe the progress line.
    if (showProgress) std::fprintf(stderr, "\r%60s\r", "");
    // A renderer that could not write stopped the graph: say why.
    for (const Stream& s : m_streams) {
      // The causes are checked from the most specific to the least. A write error is reported in
      // its own words, and a read error is looked for even after EC_COMPLETE, since a failed read
      // also ends the stream normally. Only then does the bare event code count.
      const std::string error = s.renderer->outputError();
      if (!error.empty()) throw Failure{kExitFailed, error};
    }
    // A read that failed ends the stream as the end of the data would.
    const std::string readError = m_source->readError();
    if (!readError.empty())
      throw Failure{kExitFailed, "reading " + m_options.input + " failed: " + readError};
    if (result != EC_COMPLETE) {
      char code[16];
      std::snprintf(code, sizeof(code), "0x%02lX", static_cast<long>(result));
      throw Failure{kExitFailed, std::string("playback ended with event ") + code};
    }
    m_graph->stop();
  }

  void write() {
    unsigned long long totalBytes = 0;
    for (size_t i = 0; i < m_streams.size(); ++i) {
      const Stream& s = m_streams[i];
      // The index must match the one connectStreams used, so that the path printed is the file the
      // renderer wrote.
      const std::string path = streamOutput(m_options.output, i);
      if (!s.renderer->closeOutput()) {
        const std::string error = s.renderer->outputError();
        throw Failure{kExitFailed, error.empty() ? "cannot write " + path : error};
      }
      const std::vector<BYTE> format = s.renderer->waveFormat();
      WAVEFORMATEX wfx = {};
      if (format.size() >= sizeof(WAVEFORMATEX)) std::memcpy(&wfx, format.data(), sizeof(wfx));
      const unsigned long long bytes = s.renderer->bytesReceived();
      // With a block align of 4, 1,764,000 bytes are 441,000 frames, which at 44,100 Hz print as
      // "0:10.000". A missing format leaves wfx zeroed, which gives 0 frames and "?" in place of a
      // division by zero.
      const unsigned long long frames = wfx.nBlockAlign ? bytes / wfx.nBlockAlign : 0;
      totalBytes += bytes;
      std::printf("wrote %llu frames (%s) to %s\n", frames,
                  wfx.nSamplesPerSec
                      ? formatSeconds(static_cast<double>(frames) / wfx.nSamplesPerSec).c_str()
                      : "?",
                  path.c_str());
    }
    // Fails only if all streams together delivered nothing; one empty stream beside another with
    // data is accepted.
    if (totalBytes == 0) throw Failure{kExitFailed, "no audio was decoded"};
  }

 private:
  // Puts `decoder` between the stream's splitter pin and its renderer;
  // false (the decoder released) when it does not connect both ways.
  bool tryDecoder(Stream* stream, IBaseFilter* decoder, const char* name,
                  const std::wstring& number) {
    // Takes over the caller's reference to `decoder`: it ends up in the stream on success and is
    // released on failure.
    if (!decoder) return false;
    IPin* pin = stream->splitterPin;
    m_graph->AddFilter(decoder, (L"decoder " + number).c_str());
    Ref<IPin> input(host::CGraph::findPin(decoder, PINDIR_INPUT));
    if (input.get() && m_graph->connect(pin, input.get()) == S_OK) {
      Ref<IPin> output(host::CGraph::findPin(decoder, PINDIR_OUTPUT));
      if (output.get() && m_graph->connect(output.get(), stream->renderer->pin()) == S_OK) {
        stream->decoder = decoder;
        stream->decoderName = name;
        return true;
      }
      // The input side connected but the output side did not. A connection is undone pin by pin,
      // so both ends are disconnected, which leaves the splitter pin free for the next decoder.
      m_graph->Disconnect(pin);
      m_graph->Disconnect(input.get());
    }
    m_graph->RemoveFilter(decoder);
    decoder->Release();
    return false;
  }

  void showPlayed() {
    host::ReceivedSample last;
    // Element 0 exists because connectStreams throws when the splitter has no output pin. Progress
    // follows this first stream only.
    if (!m_streams[0].renderer->lastSample(&last) || !last.hasTime) return;
    // Sample times restart at zero after a seek, so the seek position is added back. A stop time
    // of 50,000,000 after --seek 60 shows as "1:05.000".
    const double played =
        static_cast<double>(last.stop) / 1e7 + (m_options.seek ? m_options.seekSeconds : 0);
    if (m_duration > 0 && m_duration != 0x7FFFFFFFFFFFFFFFLL) {
      const double total = static_cast<double>(m_duration) / 1e7;
      std::fprintf(stderr, "\r%s / %s (%3.0f%%)", formatSeconds(played).c_str(),
                   formatSeconds(total).c_str(), played >= total ? 100.0 : 100.0 * played / total);
    } else {
      std::fprintf(stderr, "\r%s", formatSeconds(played).c_str());
    }
    std::fflush(stderr);
  }

  GetClassObjectFn m_getClassObject;
  // Held by reference, so the Options object in main must outlive the player.
  const Options& m_options;
  host::CGraph* m_graph;
  host::CSourceFilter* m_source = nullptr;
  IBaseFilter* m_splitter = nullptr;
  const char* m_splitterName = nullptr;
  std::vector<Stream> m_streams;
  LONGLONG m_duration = -1;
};

}  // namespace

// The host's filters come from the base classes, which expect a module
// class table; the tool's own has no rows.
CFactoryTemplate ClassFactoryTable[1] = {{L"", &GUID_NULL, nullptr, nullptr, nullptr}};
const int ClassFactoryTableCount = 0;

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "akdecode: %s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  const char* serverPath = std::getenv("AK_SERVER");
  // An AK_SERVER variable that is set but empty counts as unset, and the built-in path is used.
  if (!serverPath || !*serverPath) serverPath = AK_SERVER_PATH;
  platform::ModuleHandle module = platform::LoadModule(serverPath);
  if (!module) {
    std::fprintf(stderr, "akdecode: cannot load %s: %s\n", serverPath,
                 platform::LastModuleError().c_str());
    return kExitFailed;
  }
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(platform::GetModuleSymbol(module, "DllGetClassObject"));
  if (!getClassObject) {
    std::fprintf(stderr, "akdecode: %s exports no DllGetClassObject\n", serverPath);
    platform::FreeModule(module);
    return kExitFailed;
  }
  int code = kExitOk;
  try {
    // Declared inside the try block so that its destructor has run, on success and on a Failure
    // alike, before FreeModule below unloads the code of the server's filters.
    Player player(getClassObject, options);
    player.openSource();
    player.connectSplitter();
    player.connectStreams();
    player.report();
    player.play();
    player.write();
  } catch (const Failure& failure) {
    std::fprintf(stderr, "akdecode: %s\n", failure.message.c_str());
    code = failure.code;
  }
  platform::FreeModule(module);
  return code;
}
