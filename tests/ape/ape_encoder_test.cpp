// The APE stream encoder over a memory sink: what it writes decodes to the
// input, its settings and tags, its refusals and the sink seams.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "encoders/ape/ape_stream_encoder.h"
#include "host/sinks/memory_sink.h"
#include "tests/ape_codec/codec_test_support.h"

namespace {

// Can refuse seeks; counts nothing else.
class Sink : public CMemorySink {
 public:
  // The flag is looked at on each call, so a test can let Start and Encode seek normally and make
  // only the later seeks fail.
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override {
    if (failSeek) return E_FAIL;
    return CMemorySink::Seek(offset, origin, newPosition);
  }
  bool failSeek = false;
};

// Owns one reference to the encoder for a test's scope. The constructor takes it with
// NonDelegatingAddRef, and giving it back destroys the object if nobody else holds one.
struct Encoder {
  CApeStreamEncoder* object = new CApeStreamEncoder();
  Encoder() { object->NonDelegatingAddRef(); }
  ~Encoder() { release(); }
  void release() {
    if (object) object->NonDelegatingRelease();
    // Clearing the pointer makes a second release() a no-op, so an early call and the destructor
    // don't both give the reference back.
    object = nullptr;
  }
  CApeStreamEncoder* operator->() { return object; }
};

std::string tagText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool endsWithTag(const std::vector<uint8_t>& bytes) {
  // The tag's footer is the last 32 bytes and starts with an eight-byte id. The size is tested
  // first because end() - 32 would otherwise point before the start of a short stream.
  return bytes.size() >= 32 && std::string(bytes.end() - 32, bytes.end() - 24) == "APETAGEX";
}

TEST(ApeEncoderTest, WritesAStreamThatDecodesToTheInputWithItsTags) {
  const std::vector<uint8_t> pcm = apetest::makePcm(2, 16, 80000, 1);
  const WAVEFORMATEX format = apetest::pcmFormat(2, 16, 44100);
  Sink sink;
  Encoder encoder;
  encoder->SetTitle(L"Title text");
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  encoder->SetArtist(L"Artist text");  // after Start, before Finish: written
  encoder->SetTag(L"Comment", L"");     // empty: nothing to store, no failure
  std::vector<uint8_t> copy(pcm);
  // 9999 is not a multiple of the 4-byte sample frame, so three out of four cuts fall inside a
  // frame and the encoder has to carry the remainder over. The 320000 bytes go in as 32 full
  // chunks and one of 32 bytes.
  for (size_t at = 0; at < copy.size(); at += 9999)
    ASSERT_EQ(encoder->Encode(copy.data() + at, int(std::min<size_t>(9999, copy.size() - at))), 0);
  ASSERT_EQ(encoder->Finish(), 0);

  const std::vector<uint8_t>& bytes = sink.bytes();
  ASSERT_TRUE(endsWithTag(bytes));
  const std::string text = tagText(bytes);
  // The length is passed because the pattern holds a NUL between key and value, where a plain C
  // string would end. "Title", the NUL and "Title text" make 5 + 1 + 10 = 16 bytes; the artist
  // pattern makes 6 + 1 + 11 = 18.
  EXPECT_NE(text.find("Title\0Title text", 0, 16), std::string::npos);
  EXPECT_NE(text.find("Artist\0Artist text", 0, 18), std::string::npos);
  EXPECT_EQ(text.find("Comment"), std::string::npos);
  apetest::Decoded out = apetest::decode(bytes);
  ASSERT_EQ(out.createError, 0);
  EXPECT_TRUE(out.pcm == pcm);

  apetest::MemoryIO io(bytes);
  std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, nullptr));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetInfo(APE_INFO_COMPRESSION_LEVEL), 2000);  // without a setter

  EXPECT_EQ(encoder->Encode(copy.data(), 4), -1);  // after Finish
  EXPECT_EQ(encoder->Finish(), 0);
  EXPECT_EQ(sink.bytes().size(), bytes.size());
}

TEST(ApeEncoderTest, LevelReachesTheCompressorAndOddLevelsAreRefused) {
  const WAVEFORMATEX format = apetest::pcmFormat(1, 8, 8000);
  for (int level : {1000, 3000, 5000}) {
    Sink sink;
    Encoder encoder;
    EXPECT_EQ(encoder->SetCompressionLevel(level), 0);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    std::vector<uint8_t> pcm = apetest::makePcm(1, 8, 1000, 2);
    ASSERT_EQ(encoder->Encode(pcm.data(), int(pcm.size())), 0);
    ASSERT_EQ(encoder->Finish(), 0);
    EXPECT_FALSE(endsWithTag(sink.bytes()));  // no tags: the stream ends with its frames
    apetest::MemoryIO io(sink.bytes());
    std::unique_ptr<IAPEDecompress> d(CreateIAPEDecompressEx(&io, nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetInfo(APE_INFO_COMPRESSION_LEVEL), level);
  }
  Sink sink;
  Encoder encoder;
  // The setter takes any number and reports success; the level is only judged in Start. After that
  // refusal Encode fails, while Finish has nothing to complete and returns 0.
  EXPECT_EQ(encoder->SetCompressionLevel(12345), 0);
  EXPECT_EQ(encoder->Start(&sink, &format), -1);
  EXPECT_EQ(encoder->Encode(nullptr, 0), -1);
  EXPECT_EQ(encoder->Finish(), 0);
}

TEST(ApeEncoderTest, RefusesFormatsAndMisuse) {
  Sink sink;
  // Each row breaks one rule and keeps the other value acceptable: too many channels, 32 bits, no
  // channels, and a depth that is not whole bytes.
  const struct {
    int channels, bits;
  } refused[] = {{6, 16}, {2, 32}, {0, 16}, {2, 12}};
  for (const auto& r : refused) {
    Encoder encoder;
    const WAVEFORMATEX format = apetest::pcmFormat(r.channels, r.bits, 44100);
    EXPECT_EQ(encoder->Start(&sink, &format), -1) << r.channels << "x" << r.bits;
  }
  // One encoder goes through all of the following, which also shows that two refused Starts and an
  // early Encode leave it able to start properly.
  Encoder encoder;
  const WAVEFORMATEX format = apetest::pcmFormat(2, 16, 44100);
  EXPECT_EQ(encoder->Start(nullptr, &format), -1);
  EXPECT_EQ(encoder->Start(&sink, nullptr), -1);
  EXPECT_EQ(encoder->Encode(nullptr, 4), -1);  // before Start
  // Started and finished without audio: refused, as no decoder takes it.
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  EXPECT_EQ(encoder->Finish(), -1);
}

TEST(ApeEncoderTest, AFinishThatCannotSeekFailsWithoutATag) {
  Sink sink;
  Encoder encoder;
  encoder->SetTitle(L"x");
  const WAVEFORMATEX format = apetest::pcmFormat(2, 16, 44100);
  ASSERT_EQ(encoder->Start(&sink, &format), 0);
  std::vector<uint8_t> pcm = apetest::makePcm(2, 16, 500, 3);
  ASSERT_EQ(encoder->Encode(pcm.data(), int(pcm.size())), 0);
  // Seeking breaks only now, after Start and Encode have succeeded, so the failure belongs to
  // Finish. The title was set, yet no tag may follow a stream whose completion failed.
  sink.failSeek = true;
  EXPECT_EQ(encoder->Finish(), -1);
  EXPECT_FALSE(endsWithTag(sink.bytes()));
}

TEST(ApeEncoderTest, ReleasedAfterStartCompletesTheStreamWithoutATag) {
  Sink sink;
  const std::vector<uint8_t> pcm = apetest::makePcm(1, 24, 3000, 4);
  {
    // The inner scope ends without Finish, so the destructor's release has to complete the stream.
    // The sink is declared outside it because the encoder still writes to it at that moment.
    Encoder encoder;
    encoder->SetTitle(L"never written");
    const WAVEFORMATEX format = apetest::pcmFormat(1, 24, 48000);
    ASSERT_EQ(encoder->Start(&sink, &format), 0);
    // The encoder gets a copy through a non-const pointer, so the comparison at the end is against
    // samples it could not have changed.
    std::vector<uint8_t> copy(pcm);
    ASSERT_EQ(encoder->Encode(copy.data(), int(copy.size())), 0);
  }
  EXPECT_FALSE(endsWithTag(sink.bytes()));
  EXPECT_TRUE(apetest::decode(sink.bytes()).pcm == pcm);
}

TEST(ApeEncoderTest, WrapperPositionFailsWithTheSinksSeek) {
  Sink sink;
  ClientWrapper io;
  io.m_sink = &sink;
  unsigned int done = 0;
  EXPECT_EQ(io.Write("abcd", 4, &done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(io.GetPosition(), 4);
  EXPECT_EQ(io.GetSize(), -1);
  // The write left the position at 4, the end of the data, so reading the bytes back needs this
  // return to the start.
  EXPECT_EQ(io.Seek(0, APE_FILE_BEGIN), 0);
  char back[4] = {};
  EXPECT_EQ(io.Read(back, 4, &done), 0);
  EXPECT_EQ(std::string(back, 4), "abcd");
  EXPECT_EQ(io.Read(back, 4, &done), -1);  // past the end
  // The wrapper asks the sink for its position through Seek, which is why GetPosition fails along
  // with Seek from here on.
  sink.failSeek = true;
  EXPECT_EQ(io.GetPosition(), -1);
  EXPECT_NE(io.Seek(0, APE_FILE_BEGIN), 0);
}

TEST(ApeEncoderTest, CreateInstanceAnswersBothInterfaces) {
  // Starts as a failure code, so the S_OK seen below must have been written by CreateInstance.
  HRESULT hr = E_FAIL;
  CUnknown* object = CApeStreamEncoder::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(object);
  EXPECT_EQ(hr, S_OK);
  // The test takes a reference of its own before querying. Each successful query adds one more,
  // which the two Release calls give back, so the last NonDelegatingRelease returns 0 only if no
  // reference was leaked.
  object->NonDelegatingAddRef();
  IEncoder* encoder = nullptr;
  IApeStreamEncoder* settings = nullptr;
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IEncoder, reinterpret_cast<void**>(&encoder)), S_OK);
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IApeStreamEncoder, reinterpret_cast<void**>(&settings)), S_OK);
  encoder->Release();
  settings->Release();
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
}

}  // namespace
