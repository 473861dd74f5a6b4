// The MP3 encoder: COM identity, settings, the stream it writes and its
// refusals, driven over a memory sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoders/mp3/lame_compatible_buffer.h"
#include "platform/baseclasses/combase.h"
#include "tests/encoders/encoder_fixture.h"
#include "tests/encoders/mp3_parse.h"

namespace {

using namespace enctest;

const double kPi = 3.14159265358979323846;

// A tone with some noise, deterministic; 16-bit or unsigned 8-bit.
std::vector<uint8_t> testSignal(int channels, int bits, int frames) {
  std::vector<uint8_t> pcm;
  uint32_t seed = 7;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<int>(seed >> 20) - 2048;
      const double v = 12000 * std::sin(2 * kPi * (440 + 110 * c) * f / 44100.0) + 3 * noise;
      if (bits == 8) {
        pcm.push_back(static_cast<uint8_t>(128 + static_cast<int>(v) / 256));
      } else {
        const int16_t s = static_cast<int16_t>(v);
        pcm.push_back(static_cast<uint8_t>(s & 0xFF));
        pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
  }
  return pcm;
}

// Encodes one second (or `frames`) of the test signal and returns the stream.
struct Encoded {
  int start = -1, encode = -1, finish = -1;
  std::vector<uint8_t> bytes;
};
Encoded encodeWith(const std::function<void(EncoderRef&)>& setup, int channels = 2, int bits = 16,
                   int frames = 44100) {
  EncoderRef encoder;
  RecordingSink sink;
  setup(encoder);
  Encoded result;
  const WAVEFORMATEX format = pcmFormat(channels, bits);
  result.start = encoder->Start(&sink, &format);
  result.encode = feed(encoder.encoder, testSignal(channels, bits, frames), 4096) ? 0 : -1;
  result.finish = encoder->Finish();
  result.bytes = sink.bytes();
  return result;
}

// ---- creation and identity ----

TEST(LameEncoderIdentity, AnswersItsInterfacesAndNothingElse) {
  const IID kBaseFilterIid = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  EncoderRef encoder;
  void* p = nullptr;
  EXPECT_EQ(encoder->QueryInterface(IID_IEncoder, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(encoder.encoder));
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(encoder->QueryInterface(IID_ILameStreamEncoder, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(encoder.settings));
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(encoder->QueryInterface(IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  p = &p;
  EXPECT_EQ(encoder->QueryInterface(kBaseFilterIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(encoder->QueryInterface(IID_IEncoder, nullptr), E_POINTER);
}

// An outer unknown that must never be called.
struct UntouchableOuter : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void**) override { ++calls; return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++calls; }
  STDMETHODIMP_(ULONG) Release() override { return ++calls; }
  int calls = 0;
};

TEST(LameEncoderIdentity, AnOuterUnknownIsIgnored) {
  UntouchableOuter outer;
  HRESULT hr = E_FAIL;
  CUnknown* object = LameStreamEncoder::CreateInstance(&outer, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->GetOwner(), static_cast<IUnknown*>(&outer));
  IEncoder* encoder = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IEncoder, reinterpret_cast<void**>(&encoder)), S_OK);
  encoder->AddRef();
  encoder->Release();
  EXPECT_EQ(encoder->Release(), 0u);
  EXPECT_EQ(outer.calls, 0);
}

TEST(LameEncoderIdentity, CountsItselfWhileItLives) {
  const LONG before = CBaseObject::ObjectsActive();
  HRESULT hr;
  CUnknown* object = LameStreamEncoder::CreateInstance(nullptr, &hr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// ---- settings ----

TEST(LameEncoderSettings, AcceptedAndRefusedValues) {
  struct Case {
    const char* call;
    std::function<int(ILameStreamEncoder*)> set;
    int expected;
  };
  const Case cases[] = {
      {"SetBitrate(0)", [](ILameStreamEncoder* s) { return s->SetBitrate(0); }, 0},
      {"SetBitrate(-5)", [](ILameStreamEncoder* s) { return s->SetBitrate(-5); }, 0},
      {"SetBitrateMode(0)", [](ILameStreamEncoder* s) { return s->SetBitrateMode(0); }, 0},
      {"SetBitrateMode(2)", [](ILameStreamEncoder* s) { return s->SetBitrateMode(2); }, 0},
      {"SetBitrateMode(3)", [](ILameStreamEncoder* s) { return s->SetBitrateMode(3); }, -1},
      {"SetBitrateMode(-1)", [](ILameStreamEncoder* s) { return s->SetBitrateMode(-1); }, -1},
      {"SetVbrQuality(0)", [](ILameStreamEncoder* s) { return s->SetVbrQuality(0); }, 0},
      {"SetVbrQuality(9)", [](ILameStreamEncoder* s) { return s->SetVbrQuality(9); }, 0},
      {"SetVbrQuality(10)", [](ILameStreamEncoder* s) { return s->SetVbrQuality(10); }, -1},
      {"SetVbrQuality(-1)", [](ILameStreamEncoder* s) { return s->SetVbrQuality(-1); }, -1},
      {"SetPreset(999)", [](ILameStreamEncoder* s) { return s->SetPreset(999); }, -1},
      {"SetPreset(1000)", [](ILameStreamEncoder* s) { return s->SetPreset(1000); }, 0},
      {"SetPreset(1007)", [](ILameStreamEncoder* s) { return s->SetPreset(1007); }, 0},
      {"SetPreset(1008)", [](ILameStreamEncoder* s) { return s->SetPreset(1008); }, -1},
      {"SetPreset(128)", [](ILameStreamEncoder* s) { return s->SetPreset(128); }, -1},
      {"SetVbrBitrateRange(0,0)", [](ILameStreamEncoder* s) { return s->SetVbrBitrateRange(0, 0); }, 0},
      {"SetVbrBitrateRange(-1,320)", [](ILameStreamEncoder* s) { return s->SetVbrBitrateRange(-1, 320); }, -1},
      {"SetVbrBitrateRange(32,-1)", [](ILameStreamEncoder* s) { return s->SetVbrBitrateRange(32, -1); }, -1},
      {"SetChannelMode(0)", [](ILameStreamEncoder* s) { return s->SetChannelMode(0); }, 0},
      {"SetChannelMode(1)", [](ILameStreamEncoder* s) { return s->SetChannelMode(1); }, 0},
      {"SetChannelMode(2)", [](ILameStreamEncoder* s) { return s->SetChannelMode(2); }, -1},
      {"SetChannelMode(3)", [](ILameStreamEncoder* s) { return s->SetChannelMode(3); }, 0},
      {"SetChannelMode(4)", [](ILameStreamEncoder* s) { return s->SetChannelMode(4); }, -1},
      {"SetTotalSamples(0)", [](ILameStreamEncoder* s) { return s->SetTotalSamples(0); }, 0},
      {"SetTotalSamples(44100)", [](ILameStreamEncoder* s) { return s->SetTotalSamples(44100); }, 0},
  };
  for (const Case& c : cases) {
    EncoderRef encoder;
    EXPECT_EQ(c.set(encoder.settings), c.expected) << c.call;
  }
}

TEST(LameEncoderSettings, GetVersionWritesOnlyWithBothPointers) {
  EncoderRef encoder;
  int major = -7, minor = -7;
  encoder.settings->GetVersion(&major, nullptr);
  encoder.settings->GetVersion(nullptr, &minor);
  EXPECT_EQ(major, -7);
  EXPECT_EQ(minor, -7);
  encoder.settings->GetVersion(&major, &minor);
  EXPECT_EQ(major, 3);
  EXPECT_GE(minor, 98);
}

// What the stream's frames and its info tag show for a setting.
struct StreamCase {
  const char* name;
  std::function<void(EncoderRef&)> setup;
  bool xing;         // variable-bitrate info tag ("Xing") or constant ("Info")
  int vbrMethod;     // 1 CBR, 2 ABR, 4 VBR
  int abrBitrate;    // the tag's bitrate byte; -1: not checked
  int frameBitrate;  // the bitrate of every audio frame; -1: not checked
  int channelMode;   // -1: not checked
};

TEST(LameEncoderSettings, ReachTheLibraryAtStart) {
  const StreamCase cases[] = {
      {"defaults", [](EncoderRef&) {}, false, 1, 128, 128, -1},
      {"constant 192", [](EncoderRef& e) { e.settings->SetBitrate(192); }, false, 1, 192, 192, -1},
      {"average 128",
       [](EncoderRef& e) {
         e.settings->SetBitrateMode(1);
         e.settings->SetBitrate(128);
       },
       true, 2, 128, -1, -1},
      {"refused mode keeps average",
       [](EncoderRef& e) {
         e.settings->SetBitrateMode(1);
         e.settings->SetBitrateMode(7);
         e.settings->SetBitrate(160);
       },
       true, 2, 160, -1, -1},
      {"variable, quality 4",
       [](EncoderRef& e) {
         e.settings->SetBitrateMode(2);
         e.settings->SetVbrQuality(4);
       },
       true, 4, -1, -1, -1},
      {"variable with range",
       [](EncoderRef& e) {
         e.settings->SetBitrateMode(2);
         e.settings->SetVbrBitrateRange(96, 224);
       },
       true, 4, 96, -1, -1},
      {"preset overrides constant 320",
       [](EncoderRef& e) {
         e.settings->SetBitrateMode(0);
         e.settings->SetBitrate(320);
         e.settings->SetPreset(1001);
       },
       true, 4, -1, -1, -1},
      {"preset keeps the range",
       [](EncoderRef& e) {
         e.settings->SetPreset(1001);
         e.settings->SetBitrateMode(1);
         e.settings->SetBitrate(64);
         e.settings->SetVbrBitrateRange(160, 256);
       },
       true, 4, 160, -1, -1},
      {"stereo", [](EncoderRef& e) { e.settings->SetChannelMode(0); }, false, 1, 128, 128, 0},
      {"joint stereo", [](EncoderRef& e) { e.settings->SetChannelMode(1); }, false, 1, 128, 128, 1},
      {"mono", [](EncoderRef& e) { e.settings->SetChannelMode(3); }, false, 1, -1, -1, 3},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded out = encodeWith(c.setup);
    ASSERT_EQ(out.start, 0);
    ASSERT_EQ(out.encode, 0);
    ASSERT_EQ(out.finish, 0);
    InfoTag tag;
    ASSERT_TRUE(parseInfoTag(out.bytes, 0, &tag));
    EXPECT_EQ(tag.xing, c.xing);
    EXPECT_EQ(tag.vbrMethod, c.vbrMethod);
    if (c.abrBitrate >= 0) {
      EXPECT_EQ(tag.abrBitrate, c.abrBitrate);
    }
    std::vector<AudioFrame> frames = audioFrames(out.bytes, 0);
    ASSERT_GT(frames.size(), 30u);
    EXPECT_EQ(frames.back().offset + frames.back().header.frameBytes, out.bytes.size());
    for (size_t i = 1; i < frames.size(); ++i) {
      if (c.frameBitrate >= 0) {
        ASSERT_EQ(frames[i].header.bitrateKbps, c.frameBitrate) << i;
      }
      if (c.channelMode >= 0) {
        ASSERT_EQ(frames[i].header.channelMode, c.channelMode) << i;
      }
    }
  }
}

TEST(LameEncoderSettings, HeaderFlagsFollowTheirBytes) {
  struct Case {
    const char* name;
    std::function<void(EncoderRef&)> setup;
    int start;
    bool crc, copyright, original;
  };
  const Case cases[] = {
      {"defaults", [](EncoderRef&) {}, 0, false, false, false},
      {"error protection", [](EncoderRef& e) { e.settings->SetErrorProtection(TRUE); }, 0, true, false, false},
      {"copyright", [](EncoderRef& e) { e.settings->SetCopyright(TRUE); }, 0, false, true, false},
      {"original", [](EncoderRef& e) { e.settings->SetOriginal(TRUE); }, 0, false, false, true},
      {"only the low byte counts", [](EncoderRef& e) { e.settings->SetCopyright(0x101); }, 0, false, true, false},
      {"a byte of 2 is refused", [](EncoderRef& e) { e.settings->SetOriginal(2); }, -1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded out = encodeWith(c.setup, 2, 16, 11025);
    ASSERT_EQ(out.start, c.start);
    if (c.start != 0) continue;
    std::vector<AudioFrame> frames = audioFrames(out.bytes, 0);
    ASSERT_GT(frames.size(), 2u);
    for (const AudioFrame& f : frames) {
      ASSERT_EQ(f.header.crc, c.crc);
      ASSERT_EQ(f.header.copyright, c.copyright);
      ASSERT_EQ(f.header.original, c.original);
    }
  }
}

TEST(LameEncoderSettings, ABitrateAbove320TurnsTheReservoirOff) {
  auto maxReservoir = [](const Encoded& out) {
    int most = 0;
    for (const AudioFrame& f : audioFrames(out.bytes, 0)) most = std::max(most, mainDataBegin(out.bytes, f));
    return most;
  };
  Encoded with = encodeWith([](EncoderRef& e) { e.settings->SetBitrate(256); });
  Encoded without = encodeWith([](EncoderRef& e) { e.settings->SetBitrate(384); });
  ASSERT_EQ(with.finish, 0);
  ASSERT_EQ(without.finish, 0);
  EXPECT_GT(maxReservoir(with), 0);
  EXPECT_EQ(maxReservoir(without), 0);
}

TEST(LameEncoderSettings, SettingsAfterStartDoNotChangeTheStream) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  encoder.settings->SetBitrate(320);
  encoder->SetTitle(L"late");
  ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 22050), 4096));
  ASSERT_EQ(encoder->Finish(), 0);
  EXPECT_EQ(id3v2Size(sink.bytes()), 0u);
  std::vector<AudioFrame> frames = audioFrames(sink.bytes(), 0);
  ASSERT_GT(frames.size(), 2u);
  EXPECT_EQ(frames[1].header.bitrateKbps, 128);
}

// ---- the stream ----

TEST(LameEncoderStream, TagsLeadTheStreamAndTheInfoFrameFollowsThem) {
  EncoderRef encoder;
  RecordingSink sink;
  encoder->SetTitle(L"A title");
  encoder->SetArtist(L"An artist");
  const WAVEFORMATEX format = pcmFormat(2, 16);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 44100), 4097));
  ASSERT_EQ(encoder->Finish(), 0);
  const std::vector<uint8_t>& bytes = sink.bytes();
  const size_t tagSize = id3v2Size(bytes);
  ASSERT_GT(tagSize, 10u);
  EXPECT_EQ(sink.writes.front(), tagSize);
  ASSERT_EQ(sink.seeks, std::vector<LONGLONG>{static_cast<LONGLONG>(tagSize)});
  InfoTag tag;
  ASSERT_TRUE(parseInfoTag(bytes, tagSize, &tag));
  EXPECT_EQ(tag.bytes, bytes.size() - tagSize);
  EXPECT_EQ(tag.musicLength, bytes.size() - tagSize);
  EXPECT_EQ(tag.frames + 1, audioFrames(bytes, tagSize).size());
  EXPECT_FALSE(hasId3v1(bytes));
  // The sink is left behind the info-tag frame.
  EXPECT_EQ(sink.position(), tagSize + audioFrames(bytes, tagSize).front().header.frameBytes);
}

// The text of a text frame in the leading ID3v2 tag; false when it has none.
bool id3TextFrame(const std::vector<uint8_t>& file, const char* id, std::string* text) {
  const size_t end = id3v2Size(file);
  const bool syncsafe = end > 3 && file[3] == 4;
  for (size_t p = 10; p + 10 <= end && file[p] != 0;) {
    const uint8_t* s = &file[p + 4];
    const size_t size = syncsafe ? (s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]
                                 : (static_cast<size_t>(s[0]) << 24) | (s[1] << 16) | (s[2] << 8) | s[3];
    if (size > end - p - 10) return false;
    if (std::memcmp(&file[p], id, 4) == 0 && size >= 1) {
      // An encoding byte, then the text, perhaps NUL-terminated.
      text->assign(file.begin() + static_cast<long>(p) + 11, file.begin() + static_cast<long>(p + 10 + size));
      text->erase(text->find_last_not_of('\0') + 1);
      return true;
    }
    p += 10 + size;
  }
  return false;
}

TEST(LameEncoderStream, TheTagsPlayingTimeFollowsTheTotalSamples) {
  struct Case {
    const char* name;
    int rate;
    int totalSamples;
    const char* playingTime;  // the TLEN frame's text; NULL: no such frame
  };
  const Case cases[] = {
      {"no total", 44100, 0, nullptr},
      {"one second at 44100 Hz", 44100, 44100, "1000"},
      {"half a second at 22050 Hz", 22050, 11025, "500"},
      {"a total of -1 is the library's unknown total", 44100, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRef encoder;
    RecordingSink sink;
    encoder->SetTitle(L"A title");
    encoder.settings->SetTotalSamples(c.totalSamples);
    const WAVEFORMATEX format = pcmFormat(2, 16, c.rate);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 4410), 4096));
    ASSERT_EQ(encoder->Finish(), 0);
    std::string title, playingTime;
    ASSERT_TRUE(id3TextFrame(sink.bytes(), "TIT2", &title));
    EXPECT_EQ(title, "A title");
    const bool found = id3TextFrame(sink.bytes(), "TLEN", &playingTime);
    EXPECT_EQ(found, c.playingTime != nullptr) << playingTime;
    if (found && c.playingTime) {
      EXPECT_EQ(playingTime, c.playingTime);
    }
  }
}

TEST(LameEncoderStream, WithoutTagsTheInfoFrameIsAtTheStart) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(1, 16);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_TRUE(feed(encoder.encoder, testSignal(1, 16, 44100), 1000));
  ASSERT_EQ(encoder->Finish(), 0);
  EXPECT_EQ(sink.seeks, std::vector<LONGLONG>{0});
  InfoTag tag;
  ASSERT_TRUE(parseInfoTag(sink.bytes(), 0, &tag));
  EXPECT_EQ(tag.bytes, sink.bytes().size());
  EXPECT_FALSE(hasId3v1(sink.bytes()));
}

TEST(LameEncoderStream, ATagNameThatIsNoFrameIdFailsStart) {
  EncoderRef encoder;
  RecordingSink sink;
  encoder->SetTag(L"Title", L"x");
  const WAVEFORMATEX format = pcmFormat(2, 16);
  EXPECT_EQ(encoder->Start(&sink, &format), -1);
  BYTE pcm[4] = {};
  EXPECT_EQ(encoder->Encode(pcm, 4), -1);
  EXPECT_EQ(encoder->Finish(), 0);
  EXPECT_TRUE(sink.bytes().empty());
}

TEST(LameEncoderStream, ThreeByteCallsOnFourByteFrames) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  BYTE pcm[3] = {1, 2, 3};
  ASSERT_EQ(encoder->Encode(pcm, 3), 0);
  // No whole frame, yet the library is called and its output written.
  EXPECT_EQ(sink.writes, std::vector<ULONG>{0});
  ASSERT_EQ(encoder->Encode(pcm, 3), 0);
  EXPECT_EQ(sink.writes.size(), 3u);
  ASSERT_EQ(encoder->Encode(pcm, 2), 0);  // completes the second frame exactly
  EXPECT_EQ(encoder->Finish(), 0);
}

TEST(LameEncoderStream, FinishTwiceAndEncodeAfterFinish) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  EXPECT_EQ(encoder->Finish(), 0);  // before Start
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 4410), 512));
  ASSERT_EQ(encoder->Finish(), 0);
  const size_t writes = sink.writes.size();
  const std::vector<uint8_t> bytes = sink.bytes();
  EXPECT_EQ(encoder->Finish(), 0);
  BYTE pcm[8] = {};
  EXPECT_EQ(encoder->Encode(pcm, 8), -1);
  EXPECT_EQ(sink.writes.size(), writes);
  EXPECT_EQ(sink.bytes(), bytes);
}

TEST(LameEncoderStream, ReleasingAnUnfinishedEncoderWritesNothingMore) {
  RecordingSink sink;
  size_t writes;
  {
    EncoderRef encoder;
    const WAVEFORMATEX format = pcmFormat(2, 16);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 44100), 8192));
    writes = sink.writes.size();
  }
  EXPECT_EQ(sink.writes.size(), writes);
  EXPECT_TRUE(sink.seeks.empty());
}

TEST(LameEncoderStream, FailuresOfTheSink) {
  {
    SCOPED_TRACE("a refused write fails Encode");
    EncoderRef encoder;
    RecordingSink sink;
    sink.failWritesFrom = 0;
    const WAVEFORMATEX format = pcmFormat(2, 16);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    BYTE pcm[16] = {};
    EXPECT_EQ(encoder->Encode(pcm, 16), -1);
  }
  {
    SCOPED_TRACE("a refused seek fails Finish, which closes all the same");
    EncoderRef encoder;
    RecordingSink sink;
    const WAVEFORMATEX format = pcmFormat(2, 16);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 4410), 4096));
    sink.failSeek = true;
    EXPECT_EQ(encoder->Finish(), -1);
    EXPECT_EQ(encoder->Finish(), 0);
  }
  {
    SCOPED_TRACE("a refused tag write fails Start");
    EncoderRef encoder;
    RecordingSink sink;
    sink.failWritesFrom = 0;
    encoder->SetAlbum(L"x");
    const WAVEFORMATEX format = pcmFormat(2, 16);
    EXPECT_EQ(encoder->Start(&sink, &format), -1);
  }
}

TEST(LameEncoderStream, OneLargeCallAfterSmallOnes) {
  // The output buffer is sized for each call's worst case, so a call far
  // larger than the ones before it cannot fail for room.
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  std::vector<uint8_t> pcm = testSignal(2, 16, 44100 * 30);
  ASSERT_EQ(encoder->Encode(pcm.data(), 4), 0);
  ASSERT_EQ(encoder->Encode(pcm.data() + 4, static_cast<int>(pcm.size() - 4)), 0);
  ASSERT_EQ(encoder->Finish(), 0);
  InfoTag tag;
  ASSERT_TRUE(parseInfoTag(sink.bytes(), 0, &tag));
  EXPECT_EQ(tag.bytes, sink.bytes().size());
}

TEST(LameEncoderStream, HowTheInputIsCutDoesNotChangeTheStream) {
  for (int channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    const std::vector<uint8_t> pcm = testSignal(channels, 16, 20000);
    auto encode = [&](int chunk) {
      EncoderRef encoder;
      RecordingSink sink;
      const WAVEFORMATEX format = pcmFormat(channels, 16);
      EXPECT_EQ(encoder->Start(&sink, &format), 0);
      EXPECT_TRUE(feed(encoder.encoder, pcm, chunk));
      EXPECT_EQ(encoder->Finish(), 0);
      return sink.bytes();
    };
    const std::vector<uint8_t> whole = encode(static_cast<int>(pcm.size()));
    ASSERT_FALSE(whole.empty());
    for (int chunk : {1, 3, 4097, 0}) EXPECT_EQ(encode(chunk), whole) << chunk;
  }
}

// ---- refusals ----

template <class T>
WAVEFORMATEX withField(WAVEFORMATEX format, T WAVEFORMATEX::*field, T value) {
  format.*field = value;
  return format;
}

TEST(LameEncoderStart, RefusesFormatsItCannotEncode) {
  struct Case {
    const char* name;
    WAVEFORMATEX format;
    int expected;
  };
  const Case cases[] = {
      {"mono 8-bit", pcmFormat(1, 8), 0},
      {"stereo 16-bit", pcmFormat(2, 16), 0},
      {"6 channels 16-bit", pcmFormat(6, 16), 0},
      {"3 channels 8-bit", pcmFormat(3, 8), 0},
      {"22050 Hz", pcmFormat(2, 16, 22050), 0},
      {"24-bit", pcmFormat(2, 24), -1},
      {"32-bit", pcmFormat(2, 32), -1},
      {"6 channels 24-bit", pcmFormat(6, 24), -1},
      {"12-bit", pcmFormat(2, 12), -1},
      {"4-bit", pcmFormat(1, 4), -1},
      {"zero rate", withField(pcmFormat(2, 16), &WAVEFORMATEX::nSamplesPerSec, DWORD{0}), -1},
      {"zero channels", withField(pcmFormat(2, 16), &WAVEFORMATEX::nChannels, WORD{0}), -1},
      {"zero byte rate", withField(pcmFormat(2, 16), &WAVEFORMATEX::nAvgBytesPerSec, DWORD{0}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRef encoder;
    RecordingSink sink;
    ASSERT_EQ(encoder->Start(&sink, &c.format), c.expected);
    BYTE pcm[96] = {};
    // A stream that did not start takes no PCM.
    EXPECT_EQ(encoder->Encode(pcm, sizeof(pcm)), c.expected);
    EXPECT_EQ(encoder->Finish(), 0);
  }
}

TEST(LameEncoderStart, NullArgumentsChangeNothing) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  EXPECT_EQ(encoder->Start(nullptr, &format), -1);
  EXPECT_EQ(encoder->Start(&sink, nullptr), -1);
  EXPECT_EQ(encoder->Start(&sink, &format), 0);
  EXPECT_EQ(encoder->Finish(), 0);
}

TEST(LameEncoderStart, OneObjectEncodesOneStream) {
  const WAVEFORMATEX good = pcmFormat(2, 16);
  const WAVEFORMATEX bad = pcmFormat(2, 24);
  {
    SCOPED_TRACE("second Start while encoding");
    EncoderRef encoder;
    RecordingSink sink, other;
    ASSERT_EQ(encoder->Start(&sink, &good), 0);
    EXPECT_EQ(encoder->Start(&other, &good), -1);
    EXPECT_TRUE(other.writes.empty());
    ASSERT_TRUE(feed(encoder.encoder, testSignal(2, 16, 4410), 1000));
    EXPECT_EQ(encoder->Finish(), 0);
    InfoTag tag;
    EXPECT_TRUE(parseInfoTag(sink.bytes(), 0, &tag));
  }
  {
    SCOPED_TRACE("Start after Finish");
    EncoderRef encoder;
    RecordingSink sink;
    ASSERT_EQ(encoder->Start(&sink, &good), 0);
    ASSERT_EQ(encoder->Finish(), 0);
    EXPECT_EQ(encoder->Start(&sink, &good), -1);
  }
  {
    SCOPED_TRACE("Start after a failed Start");
    EncoderRef encoder;
    RecordingSink sink;
    ASSERT_EQ(encoder->Start(&sink, &bad), -1);
    EXPECT_EQ(encoder->Start(&sink, &good), -1);
    BYTE pcm[4] = {};
    EXPECT_EQ(encoder->Encode(pcm, 4), -1);
  }
}

TEST(LameEncoderEncode, RefusesBadArguments) {
  EncoderRef encoder;
  RecordingSink sink;
  const WAVEFORMATEX format = pcmFormat(2, 16);
  BYTE pcm[8] = {};
  EXPECT_EQ(encoder->Encode(pcm, 8), -1);  // before Start
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  EXPECT_EQ(encoder->Encode(nullptr, 8), -1);
  EXPECT_EQ(encoder->Encode(nullptr, 0), -1);
  EXPECT_EQ(encoder->Encode(pcm, -1), -1);
  EXPECT_EQ(encoder->Encode(pcm, 0), 0);
  EXPECT_EQ(encoder->Encode(pcm, 8), 0);
  EXPECT_EQ(encoder->Finish(), 0);
}

// ---- samples and folding ----

TEST(LameCompatibleBuffer, ConvertsEightAndSixteenBitSamples) {
  LameCompatibleBuffer buffer;
  ASSERT_TRUE(buffer.reserve(4));
  const uint8_t eight[] = {128, 255, 0, 129};
  ASSERT_TRUE(buffer.load(1, eight, 4));
  EXPECT_EQ(std::vector<short>(buffer.m_data, buffer.m_data + 4), (std::vector<short>{0, 32512, -32768, 256}));
  const uint8_t sixteen[] = {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00};
  ASSERT_TRUE(buffer.load(2, sixteen, 4));
  EXPECT_EQ(std::vector<short>(buffer.m_data, buffer.m_data + 4), (std::vector<short>{-32768, 32767, -1, 1}));
  EXPECT_FALSE(buffer.load(3, sixteen, 1));
  EXPECT_FALSE(buffer.load(4, sixteen, 1));
}

std::vector<uint8_t> pack16(const std::vector<int>& samples) {
  std::vector<uint8_t> bytes;
  for (int s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

TEST(LameEncoderFolding, SixteenBitFrames) {
  struct Case {
    const char* name;
    std::vector<int> frame;
    int left, right;
  };
  const Case cases[] = {
      {"3 channels of silence", {0, 0, 0}, 0, 0},
      {"channel 0 alone passes", {12345, 0, 0}, 12345, 0},
      {"channel 2 alone passes", {0, -777, -20000}, -20000, -777},
      {"like signs combine", {20000, 0, 20000}, 27793, 0},
      {"opposite signs add", {20000, 0, -5000}, 15000, 0},
      {"full scale stays in range", {32767, -32768, 32767, -32768}, 32767, -32768},
      {"4 channels by parity", {1000, 2000, 3000, -4000}, 3909, -2000},
      {"5 channels", {0, 0, 100, 0, 200}, 300, 0},
      {"6 channels keep 0 and 1", {111, -222, 32767, 32767, -32768, 5}, 111, -222},
      {"8 channels of full scale", {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}, 32767, 32767},
      {"8 channels of negative full scale",
       {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}, -32768, -32768},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> src = pack16(c.frame);
    uint8_t dst[4];
    LameStreamEncoder::downmixToStereo16(src.data(), static_cast<int>(c.frame.size()), 1, dst);
    EXPECT_EQ(static_cast<int16_t>(dst[0] | (dst[1] << 8)), c.left) << c.name;
    EXPECT_EQ(static_cast<int16_t>(dst[2] | (dst[3] << 8)), c.right) << c.name;
  }
}

TEST(LameEncoderFolding, EightBitFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    int left, right;
  };
  const Case cases[] = {
      {"silence", {128, 128, 128}, 128, 128},
      {"channel 2 alone passes", {128, 128, 10}, 10, 128},
      {"full scale", {255, 0, 255, 0}, 255, 0},
      {"6 channels keep 0 and 1", {1, 2, 3, 4, 5, 6}, 1, 2},
  };
  for (const Case& c : cases) {
    uint8_t dst[2];
    LameStreamEncoder::downmixToStereo8(c.frame.data(), static_cast<int>(c.frame.size()), 1, dst);
    EXPECT_EQ(dst[0], c.left) << c.name;
    EXPECT_EQ(dst[1], c.right) << c.name;
  }
}

TEST(LameEncoderFolding, TheCallersBufferIsLeftAsItWas) {
  for (int chunk : {1, 5, 6, 7, 4096}) {
    SCOPED_TRACE(chunk);
    EncoderRef encoder;
    RecordingSink sink;
    const WAVEFORMATEX format = pcmFormat(3, 16);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    const std::vector<uint8_t> pcm = testSignal(3, 16, 4410);
    std::vector<uint8_t> copy = pcm;
    for (size_t pos = 0; pos < copy.size(); pos += chunk) {
      const int n = static_cast<int>(std::min<size_t>(chunk, copy.size() - pos));
      ASSERT_EQ(encoder->Encode(copy.data() + pos, n), 0);
    }
    EXPECT_EQ(copy, pcm);
    EXPECT_EQ(encoder->Finish(), 0);
  }
}

}  // namespace
