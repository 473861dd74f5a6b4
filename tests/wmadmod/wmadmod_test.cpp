// The stand-in for the system's WMA decoder object, loaded as "wmadmod.dll"
// and driven through IMediaObject over byte buffers: its exports, the types
// it refuses, how it takes, holds and gives back buffers, and its PCM for
// real WMA streams made by ffmpeg, compared with ffmpeg's own decode.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "platform/baseclasses/fourcc.h"
#include "platform/dshow/mediaobj.h"
#include "platform/dshow/mmreg.h"
#include "platform/dshow/uuids.h"
#include "platform/library_loader.h"
#include "platform/wmadmod/wma_dmo.h"
#include "tests/support/pcm_compare.h"
#include "tests/wma/wma_test_support.h"

namespace {

// Drives the decoder through the exports of a library loaded at run time and checks its answers.
// library() loads the module once, createObject() asks its class factory for an object, and Object
// then sets the input type before the output type, the order the decoder demands. Data travels in
// TestBuffers: pull makes one ProcessOutput call, pullAll repeats it while the decoder reports
// more, and decodeInChunks alternates that with input. Tables of cases feed the parameterized
// tests, each row changing a valid type or listing calls to make. Tests that need a stream are
// skipped when ffmpeg cannot make it.
typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(STDMETHODCALLTYPE* CanUnloadFunction)();

// An input or output buffer that counts its references, so a test sees
// whether the object still holds it.
class TestBuffer : public IMediaBuffer {
 public:
  // The caller owns the first reference. The bytes are sized to maxLength and only the first
  // `length` are filled, so length must not exceed maxLength; the copy does not check. The two
  // differ for output buffers: an empty one has length 0 and some room, and one with a 6-byte
  // marker and 406 bytes of room is filled from byte 6.
  TestBuffer(const BYTE* data, size_t length, size_t maxLength)
      : m_bytes(maxLength), m_length(static_cast<DWORD>(length)) {
    if (length) std::memcpy(m_bytes.data(), data, length);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMediaBuffer) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone once the object deletes itself.
    ULONG count = --m_references;
    if (count == 0) delete this;
    return count;
  }
  // Only the length moves; the storage is never resized, so a pointer given out by
  // GetBufferAndLength stays good for the buffer's life. A length beyond the storage is refused
  // and the old one kept.
  STDMETHODIMP SetLength(DWORD length) override {
    if (length > m_bytes.size()) return E_INVALIDARG;
    m_length = length;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* maxLength) override {
    *maxLength = static_cast<DWORD>(m_bytes.size());
    return S_OK;
  }
  // Either pointer may be NULL when the caller wants just the other value.
  STDMETHODIMP GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (buffer) *buffer = m_bytes.empty() ? nullptr : m_bytes.data();
    if (length) *length = m_length;
    return S_OK;
  }
  // Includes the test's own reference: 1 means the decoder has let go, 2 that it still holds the
  // buffer.
  ULONG references() const { return m_references; }
  const BYTE* data() const { return m_bytes.data(); }
  DWORD length() const { return m_length; }

 private:
  // Private, so a buffer can be neither put on the stack nor deleted from outside; Release is the
  // one way to end it.
  virtual ~TestBuffer() {}
  std::vector<BYTE> m_bytes;
  DWORD m_length;
  std::atomic<ULONG> m_references{1};
};

// The loaded library, held for the whole suite.
struct Library {
  HMODULE module = nullptr;
  GetClassObjectFunction getClassObject = nullptr;
  CanUnloadFunction canUnload = nullptr;
};

// Loaded on the first call and not freed here, so the function pointers stay valid for every later
// test. If loading fails all three members stay NULL, which createObject and the library tests
// check for.
Library& library() {
  static Library lib = [] {
    Library l;
    l.module = LoadLibraryW(WMA_DMO_LIBRARY_NAME);
    if (l.module) {
      // Through the generic function pointer type, as any export is taken.
      l.getClassObject = reinterpret_cast<GetClassObjectFunction>(
          reinterpret_cast<void (*)()>(GetProcAddress(l.module, "DllGetClassObject")));
      l.canUnload = reinterpret_cast<CanUnloadFunction>(
          reinterpret_cast<void (*)()>(GetProcAddress(l.module, "DllCanUnloadNow")));
    }
    return l;
  }();
  return lib;
}

// A new decoder object, with one reference, or NULL.
IMediaObject* createObject() {
  Library& lib = library();
  if (!lib.getClassObject) return nullptr;
  IClassFactory* factory = nullptr;
  if (FAILED(lib.getClassObject(CLSID_CWMADecMediaObject, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory))) ||
      !factory)
    return nullptr;
  IMediaObject* object = nullptr;
  factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&object));
  // The factory serves this one call; the new object has its own reference and outlives it.
  factory->Release();
  return object;
}

using Stream = wmatest::WmaStream;

// The type borrows the vector's bytes: the vector must outlive it and keep its size, and freeType
// must not be called on it. The block has to hold at least a WAVEFORMATEX, since the copy below
// does not check.
DMO_MEDIA_TYPE wmaType(const std::vector<BYTE>& format) {
  DMO_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  WAVEFORMATEX w;
  std::memcpy(&w, format.data(), sizeof(w));
  // The subtype is the format tag placed in the first field of a fixed GUID. It is worked out here
  // once, so a tag changed in the block later no longer agrees with it.
  type.subtype = FOURCCMap(w.wFormatTag);
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = static_cast<ULONG>(format.size());
  type.pbFormat = const_cast<BYTE*>(format.data());
  return type;
}

// Derives the dependent fields from channels, rate and bits: stereo at 44100 Hz and 16 bits gives
// a block align of 2 * 16 / 8 = 4 and a byte rate of 176400; at 8 bits they are 2 and 88200. The
// input may itself be a PCM header, which is how the output type cases recompute a header after
// changing one field.
WAVEFORMATEX pcmWave(const WAVEFORMATEX& input, int bits) {
  WAVEFORMATEX pcm = {};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = input.nChannels;
  pcm.nSamplesPerSec = input.nSamplesPerSec;
  pcm.wBitsPerSample = static_cast<WORD>(bits);
  pcm.nBlockAlign = static_cast<WORD>(input.nChannels * bits / 8);
  pcm.nAvgBytesPerSec = pcm.nBlockAlign * input.nSamplesPerSec;
  return pcm;
}

// Points at the caller's header, which must outlive the type; later changes to the header are seen
// through it. lSampleSize is copied now and does not follow them.
DMO_MEDIA_TYPE pcmType(WAVEFORMATEX* pcm) {
  DMO_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.lSampleSize = pcm->nBlockAlign;
  type.cbFormat = sizeof(WAVEFORMATEX);
  type.pbFormat = reinterpret_cast<BYTE*>(pcm);
  return type;
}

// For types the decoder has filled in, whose format block is the caller's to free with the COM
// allocator. Types from wmaType and pcmType point at memory owned elsewhere and must not come
// here.
void freeType(DMO_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
}

// An object with its input and output types set for a stream.
class Object {
 public:
  // If no object can be made or either type is refused, ready() stays false. Tests must check it
  // before using the arrow, which hands out the pointer even when it is NULL. The && also keeps
  // the output type from being tried after a refused input type.
  explicit Object(const Stream& stream, int bits = 16) : m_object(createObject()) {
    if (!m_object) return;
    DMO_MEDIA_TYPE in = wmaType(stream.format);
    WAVEFORMATEX pcm = pcmWave(stream.wave(), bits);
    DMO_MEDIA_TYPE out = pcmType(&pcm);
    m_ready = m_object->SetInputType(0, &in, 0) == S_OK &&
              m_object->SetOutputType(0, &out, 0) == S_OK;
  }
  ~Object() {
    if (m_object) m_object->Release();
  }
  bool ready() const { return m_ready; }
  IMediaObject* operator->() const { return m_object; }
  IMediaObject* get() const { return m_object; }

 private:
  IMediaObject* m_object;
  bool m_ready = false;
};

TestBuffer* makeBuffer(const BYTE* data, size_t length) {
  return new TestBuffer(data, length, length);
}

// The two answers are separate: with 3 bytes of room for a 4-byte frame the call returns S_FALSE,
// nothing written, and still sets INCOMPLETE because output is waiting.
struct PullResult {
  HRESULT hr;
  DWORD status;
};

// One ProcessOutput into a buffer of `room` bytes, appending what it wrote.
PullResult pull(IMediaObject* object, DWORD room, std::vector<BYTE>* out) {
  TestBuffer* buffer = new TestBuffer(nullptr, 0, room);
  DMO_OUTPUT_DATA_BUFFER record = {};
  record.pBuffer = buffer;
  DWORD status = 0;
  // The discard flag matters only for a record without a buffer; here there is one, so no output
  // is thrown away.
  HRESULT hr = object->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, &record, &status);
  // The buffer started at length 0, so everything up to its length was written by this call. A
  // NULL `out` drops the bytes for callers that want just the status.
  if (out) out->insert(out->end(), buffer->data(), buffer->data() + buffer->length());
  buffer->Release();
  // INCOMPLETE is reported in the record's own status, so that is what goes back, not the call's
  // separate status value.
  return {hr, record.dwStatus};
}

// Pulls until the object says its output is complete.
bool pullAll(IMediaObject* object, DWORD room, std::vector<BYTE>* out) {
  // The bound turns endless INCOMPLETE answers into a failed test instead of a hang; a room
  // smaller than one frame would otherwise loop for good.
  for (int guard = 0; guard < 100000; ++guard) {
    PullResult r = pull(object, room, out);
    if (FAILED(r.hr)) return false;
    // The flag alone ends the loop. S_FALSE is a success code that means this call wrote nothing,
    // so it does not count as an error or as the end.
    if (!(r.status & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return true;
  }
  return false;
}

// The whole stream offered in chunks as the decoder filter offers its
// staged bytes: refused input is offered again after the output is pulled;
// at the end Discontinuity, then the rest.
bool decodeInChunks(IMediaObject* object, const std::vector<BYTE>& packets, size_t chunk,
                    DWORD room, std::vector<BYTE>* out) {
  // chunk must not be 0, or the loop would not advance. The last piece is cut to what is left:
  // 2500 bytes in chunks of 1000 go in as 1000, 1000 and 500, and a chunk larger than the stream
  // gives a single piece.
  for (size_t at = 0; at < packets.size(); at += chunk) {
    size_t n = std::min(chunk, packets.size() - at);
    TestBuffer* buffer = makeBuffer(packets.data() + at, n);
    HRESULT hr;
    int guard = 0;
    // The same buffer is offered again after each pull, at most five times in all with four pulls
    // between. If a pull fails, the break leaves hr at DMO_E_NOTACCEPTING, so the check after the
    // loop reports the failure.
    while ((hr = object->ProcessInput(0, buffer, 0, 0, 0)) == DMO_E_NOTACCEPTING && guard++ < 4) {
      if (!pullAll(object, room, out)) break;
    }
    buffer->Release();
    // S_FALSE is fine here: the bytes were taken but do not yet complete a block, as with chunks
    // smaller than one block.
    if (hr != S_OK && hr != S_FALSE) return false;
  }
  // The last accepted input has not been pulled yet, so Discontinuity comes with blocks still
  // waiting. The final pull must bring both their PCM and the codec's tail, and pulling before
  // Discontinuity would miss the tail.
  return object->Discontinuity(0) == S_OK && pullAll(object, room, out);
}

// ---------------------------------------------------------------------------

TEST(WmaDmoLibraryTest, LoadsByItsWindowsNameAndExportsTheEntries) {
  Library& lib = library();
  ASSERT_NE(lib.module, nullptr);
  EXPECT_NE(lib.getClassObject, nullptr);
  EXPECT_NE(lib.canUnload, nullptr);
  EXPECT_EQ(GetProcAddress(lib.module, "NoSuchExport"), nullptr);
  HMODULE again = LoadLibraryW(L"WMADMOD.DLL");
  EXPECT_EQ(again, lib.module) << "a second load by another case gives the same library";
  // Balances the second load only; the load made by library() keeps the module and its function
  // pointers in place.
  if (again) FreeLibrary(again);
  EXPECT_EQ(LoadLibraryW(L"no_such_library_here.dll"), nullptr);
}

TEST(WmaDmoLibraryTest, FactoryAnswersOnlyItsClassAndCountsItsObjects) {
  Library& lib = library();
  ASSERT_NE(lib.getClassObject, nullptr);
  void* unknown = nullptr;
  EXPECT_EQ(lib.getClassObject(GUID_NULL, IID_IClassFactory, &unknown), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(lib.getClassObject(CLSID_CWMADecMediaObject, IID_IMediaObject, &unknown), E_NOINTERFACE);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(lib.getClassObject(CLSID_CWMADecMediaObject, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(lib.canUnload(), S_FALSE) << "a factory counts as a live object";
  IUnknown* object = nullptr;
  // The factory stands in as some non-NULL outer object, which is enough to ask for aggregation.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                    reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  IMediaObject* media = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&media)), S_OK);
  // With the factory gone, S_FALSE can come only from the object. It has two references, one
  // through each interface pointer, and both must go before the library may unload.
  factory->Release();
  EXPECT_EQ(lib.canUnload(), S_FALSE);
  media->Release();
  object->Release();
  // The answer covers the whole library, so an object or factory left unreleased by an earlier
  // test in the same process would fail this line.
  EXPECT_EQ(lib.canUnload(), S_OK);
}

// ---------------------------------------------------------------------------
// Input types.

struct InputTypeCase {
  // Becomes part of the gtest name, so it must be unique in the table and use only letters, digits
  // and underscores.
  const char* name;
  HRESULT expected;
  // Changes the valid type of the stereo WMA v2 stream.
  void (*change)(DMO_MEDIA_TYPE* type, std::vector<BYTE>* format);
};

// A view into the vector, not a copy: writes through it change the block that the media type
// points at, and a reallocation of the vector would leave it dangling.
WAVEFORMATEX* waveOf(std::vector<BYTE>* format) {
  return reinterpret_cast<WAVEFORMATEX*>(format->data());
}

// A row changes either the media type or the format block behind it. The block of 17 bytes is one
// short of the 18 a WAVEFORMATEX takes, and raising cbSize by 1 claims one setup byte more than
// the block has. The first row changes nothing and shows that the refusals come from the changes.
// The lambdas capture nothing, as they must convert to plain function pointers.
const InputTypeCase kInputTypeCases[] = {
    {"the_file_s_own_type", S_OK, [](DMO_MEDIA_TYPE*, std::vector<BYTE>*) {}},
    {"not_audio", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->majortype = GUID_NULL; }},
    {"pcm_subtype", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->subtype = MEDIASUBTYPE_PCM; }},
    {"subtype_other_than_the_tag", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->subtype = FOURCCMap(WAVE_FORMAT_WMAUDIO3); }},
    {"format_type_not_wave", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->formattype = GUID_NULL; }},
    {"no_format_block", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->pbFormat = nullptr; }},
    {"format_block_of_17_bytes", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, std::vector<BYTE>*) { t->cbFormat = 17; }},
    {"setup_bytes_beyond_the_block", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->cbSize += 1; }},
    {"block_align_0", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nBlockAlign = 0; }},
    {"no_channels", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nChannels = 0; }},
    {"three_channels_of_wma_v2", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nChannels = 3; }},
    {"rate_0", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nSamplesPerSec = 0; }},
    {"rate_beyond_wma_v2", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nSamplesPerSec = 96000; }},
    {"rate_of_4_billion", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nSamplesPerSec = 0xFFFFFFFFu; }},
    {"byte_rate_0", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->nAvgBytesPerSec = 0; }},
    {"a_24_bit_input_is_taken", S_OK,
     [](DMO_MEDIA_TYPE*, std::vector<BYTE>* f) { waveOf(f)->wBitsPerSample = 24; }},
};

class WmaDmoInputTypeTest : public testing::TestWithParam<InputTypeCase> {};

TEST_P(WmaDmoInputTypeTest, SetInputType) {
  WMATEST_REQUIRE_STREAM(stream, "wmav2_stereo_44k");
  // A copy, because the stream is cached and shared by the other tests. The type points into this
  // copy, so a change made to the copy afterwards reaches the decoder.
  std::vector<BYTE> format = stream.format;
  DMO_MEDIA_TYPE type = wmaType(format);
  GetParam().change(&type, &format);
  IMediaObject* object = createObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->SetInputType(0, &type, DMO_SET_TYPEF_TEST_ONLY), GetParam().expected);
  DMO_MEDIA_TYPE current = {};
  EXPECT_EQ(object->GetInputCurrentType(0, &current), DMO_E_TYPE_NOT_SET)
      << "a test-only call sets nothing";
  // The real call must give the same verdict as the test-only one, and a refused type must leave
  // the object without an input type.
  EXPECT_EQ(object->SetInputType(0, &type, 0), GetParam().expected);
  if (GetParam().expected == S_OK) {
    ASSERT_EQ(object->GetInputCurrentType(0, &current), S_OK);
    // The decoder has to give back the setup bytes as well as the header, byte for byte, in memory
    // the caller frees.
    EXPECT_EQ(current.cbFormat, sizeof(WAVEFORMATEX) + waveOf(&format)->cbSize);
    EXPECT_EQ(std::memcmp(current.pbFormat, format.data(), current.cbFormat), 0);
    freeType(&current);
  } else {
    EXPECT_EQ(object->GetInputCurrentType(0, &current), DMO_E_TYPE_NOT_SET);
  }
  object->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaDmoInputTypeTest, testing::ValuesIn(kInputTypeCases),
                         [](const testing::TestParamInfo<InputTypeCase>& info) {
                           return std::string(info.param.name);
                         });

// Covers codecs for which there is no encoded stream, so these cases check only whether the format
// block is accepted, with no decoding.
struct CodecCase {
  const char* name;
  std::vector<BYTE> format;
  HRESULT expected;
};

class WmaDmoCodecTest : public testing::TestWithParam<CodecCase> {};

TEST_P(WmaDmoCodecTest, SetInputType) {
  IMediaObject* object = createObject();
  ASSERT_NE(object, nullptr);
  DMO_MEDIA_TYPE type = wmaType(GetParam().format);
  EXPECT_EQ(object->SetInputType(0, &type, 0), GetParam().expected);
  object->Release();
}

// The masks name the speakers by bit: 3 is front left and right for two channels, and 0x3F has six
// bits set for six channels. Setup bytes are either 18, enough for the fields synthesizedFormat
// writes, or 0, which both codecs must refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmaDmoCodecTest,
    testing::Values(
        CodecCase{"pro_stereo", wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 2, 44100, 3, 0xE0, 18), S_OK},
        CodecCase{"pro_5_1", wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 6, 48000, 0x3F, 0xE0, 18), S_OK},
        CodecCase{"pro_without_setup_bytes",
                  wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 2, 44100, 3, 0xE0, 0),
                  DMO_E_TYPE_NOT_ACCEPTED},
        CodecCase{"pro_nine_channels", wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO3, 9, 44100, 0, 0xE0, 18),
                  DMO_E_TYPE_NOT_ACCEPTED},
        CodecCase{"lossless_stereo",
                  wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO_LOSSLESS, 2, 44100, 3, 0xE0, 18), S_OK},
        CodecCase{"lossless_without_setup_bytes",
                  wmatest::synthesizedFormat(WAVE_FORMAT_WMAUDIO_LOSSLESS, 2, 44100, 3, 0xE0, 0),
                  DMO_E_TYPE_NOT_ACCEPTED}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(WmaDmoTypeTest, EnumeratesItsInputAndOutputTypes) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  IMediaObject* object = createObject();
  ASSERT_NE(object, nullptr);
  // The order is part of what is tested: index i must give the subtype of tags[i].
  const WORD tags[] = {WAVE_FORMAT_MSAUDIO1, WAVE_FORMAT_WMAUDIO2, WAVE_FORMAT_WMAUDIO3,
                       WAVE_FORMAT_WMAUDIO_LOSSLESS};
  for (DWORD i = 0; i < 4; ++i) {
    DMO_MEDIA_TYPE type = {};
    ASSERT_EQ(object->GetInputType(0, i, &type), S_OK);
    EXPECT_TRUE(type.subtype == FOURCCMap(tags[i]));
    freeType(&type);
  }
  // The NULL type is not what these calls are judged by: the index, the stream number or the
  // absent input type decides the answer.
  EXPECT_EQ(object->GetInputType(0, 4, nullptr), DMO_E_NO_MORE_ITEMS);
  EXPECT_EQ(object->GetInputType(1, 0, nullptr), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(object->GetOutputType(0, 0, nullptr), DMO_E_TYPE_NOT_SET);

  DMO_MEDIA_TYPE in = wmaType(s.format);
  ASSERT_EQ(object->SetInputType(0, &in, 0), S_OK);
  // Output types depend on the input type and come with 16 bits first, then 8.
  const int bits[] = {16, 8};
  for (DWORD i = 0; i < 2; ++i) {
    DMO_MEDIA_TYPE type = {};
    ASSERT_EQ(object->GetOutputType(0, i, &type), S_OK);
    ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
    // Whole structures are compared, so the derived fields and a cbSize of 0 must match as well.
    // Each offered type is then set as it came, and the second replaces the first.
    WAVEFORMATEX expected = pcmWave(s.wave(), bits[i]);
    EXPECT_EQ(std::memcmp(type.pbFormat, &expected, sizeof(expected)), 0) << bits[i] << " bits";
    EXPECT_EQ(object->SetOutputType(0, &type, 0), S_OK);
    freeType(&type);
  }
  EXPECT_EQ(object->GetOutputType(0, 2, nullptr), DMO_E_NO_MORE_ITEMS);
  object->Release();
}

struct OutputTypeCase {
  const char* name;
  HRESULT expected;
  void (*change)(DMO_MEDIA_TYPE* type, WAVEFORMATEX* pcm);
};

// Rows that change the channels or rate rebuild the header with pcmWave, so it agrees with itself
// and differs only from the input: 48000 Hz comes with a byte rate of 192000. The block_align_off
// and byte_rate_off rows do the reverse and break one derived field. A format block of 16 bytes is
// enough because it ends just before cbSize; one of 14 lacks the bits per sample.
const OutputTypeCase kOutputTypeCases[] = {
    {"pcm_16", S_OK, [](DMO_MEDIA_TYPE*, WAVEFORMATEX*) {}},
    {"pcm_8", S_OK, [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) { *p = pcmWave(*p, 8); }},
    {"pcm_without_cb_size", S_OK, [](DMO_MEDIA_TYPE* t, WAVEFORMATEX*) { t->cbFormat = 16; }},
    {"pcm_24", DMO_E_TYPE_NOT_ACCEPTED, [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) { *p = pcmWave(*p, 24); }},
    {"float_tag", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) { p->wFormatTag = WAVE_FORMAT_IEEE_FLOAT; }},
    {"other_channel_count", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) {
       p->nChannels = 1;
       *p = pcmWave(*p, 16);
     }},
    {"other_rate", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) {
       p->nSamplesPerSec = 48000;
       *p = pcmWave(*p, 16);
     }},
    {"block_align_off", DMO_E_TYPE_NOT_ACCEPTED, [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) { p->nBlockAlign = 2; }},
    {"byte_rate_off", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE*, WAVEFORMATEX* p) { p->nAvgBytesPerSec += 1; }},
    {"not_the_pcm_subtype", DMO_E_TYPE_NOT_ACCEPTED,
     [](DMO_MEDIA_TYPE* t, WAVEFORMATEX*) { t->subtype = FOURCCMap(WAVE_FORMAT_WMAUDIO2); }},
    {"block_of_14_bytes", DMO_E_TYPE_NOT_ACCEPTED, [](DMO_MEDIA_TYPE* t, WAVEFORMATEX*) { t->cbFormat = 14; }},
};

class WmaDmoOutputTypeTest : public testing::TestWithParam<OutputTypeCase> {};

TEST_P(WmaDmoOutputTypeTest, SetOutputType) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  IMediaObject* object = createObject();
  ASSERT_NE(object, nullptr);
  WAVEFORMATEX pcm = pcmWave(s.wave(), 16);
  DMO_MEDIA_TYPE out = pcmType(&pcm);
  GetParam().change(&out, &pcm);
  // Even a valid type gets this answer, since an output type is judged against the input type. The
  // same type is offered again below once the input is set.
  EXPECT_EQ(object->SetOutputType(0, &out, 0), DMO_E_TYPE_NOT_SET) << "before the input type";
  DMO_MEDIA_TYPE in = wmaType(s.format);
  ASSERT_EQ(object->SetInputType(0, &in, 0), S_OK);
  EXPECT_EQ(object->SetOutputType(0, &out, 0), GetParam().expected);
  DMO_MEDIA_TYPE current = {};
  HRESULT hr = object->GetOutputCurrentType(0, &current);
  // A refused output type must leave none set, just as for the input.
  EXPECT_EQ(hr, GetParam().expected == S_OK ? S_OK : DMO_E_TYPE_NOT_SET);
  if (hr == S_OK) freeType(&current);
  object->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaDmoOutputTypeTest, testing::ValuesIn(kOutputTypeCases),
                         [](const testing::TestParamInfo<OutputTypeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WmaDmoTypeTest, StreamingCallsWaitForBothTypes) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  IMediaObject* object = createObject();
  ASSERT_NE(object, nullptr);
  const std::vector<BYTE> packets = s.packetBytes();
  // One block, offered again and again through the test; refused calls must not take a reference,
  // or the counts checked further down would be off.
  TestBuffer* input = makeBuffer(packets.data(), s.block());
  DWORD size = 0, lookahead = 0, alignment = 0;
  EXPECT_EQ(object->ProcessInput(0, input, 0, 0, 0), DMO_E_TYPE_NOT_SET);
  EXPECT_EQ(object->GetInputSizeInfo(0, &size, &lookahead, &alignment), DMO_E_TYPE_NOT_SET);
  DMO_MEDIA_TYPE in = wmaType(s.format);
  ASSERT_EQ(object->SetInputType(0, &in, 0), S_OK);
  // The input type alone is not enough: input, output and Discontinuity all wait for the output
  // type.
  EXPECT_EQ(object->ProcessInput(0, input, 0, 0, 0), DMO_E_TYPE_NOT_SET) << "no output type yet";
  EXPECT_EQ(pull(object, 4096, nullptr).hr, DMO_E_TYPE_NOT_SET);
  EXPECT_EQ(object->Discontinuity(0), DMO_E_TYPE_NOT_SET);
  WAVEFORMATEX pcm = pcmWave(s.wave(), 16);
  DMO_MEDIA_TYPE out = pcmType(&pcm);
  ASSERT_EQ(object->SetOutputType(0, &out, 0), S_OK);
  ASSERT_EQ(object->GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
  EXPECT_EQ(size, s.block());
  EXPECT_EQ(lookahead, 0u);
  EXPECT_EQ(alignment, 1u);
  ASSERT_EQ(object->GetOutputSizeInfo(0, &size, &alignment), S_OK);
  // Room for 8192 frames of 4 bytes, two channels of 16 bits: 32768 bytes.
  EXPECT_EQ(size, 8192u * 4);
  EXPECT_EQ(object->ProcessInput(1, input, 0, 0, 0), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(object->ProcessInput(0, nullptr, 0, 0, 0), E_POINTER);
  EXPECT_EQ(object->ProcessInput(0, input, 0, 0, 0), S_OK);

  // A new input type drops what the object holds and wants the output type again.
  EXPECT_EQ(input->references(), 2u);
  ASSERT_EQ(object->SetInputType(0, &in, 0), S_OK);
  EXPECT_EQ(input->references(), 1u);
  EXPECT_EQ(object->ProcessInput(0, input, 0, 0, 0), DMO_E_TYPE_NOT_SET);
  input->Release();
  object->Release();
}

// ---------------------------------------------------------------------------
// Buffers: scripts of calls over the stereo WMA v2 stream's blocks.

enum class Op {
  kInput,          // ProcessInput of the stream's next `size` bytes
  kOutput,         // ProcessOutput into `size` bytes of room
  kDiscontinuity,  // Discontinuity
  kFlush,          // Flush
  kAccepts,        // GetInputStatus says it takes input: `flag` 1 or 0
  kHeld,           // input buffers the object still references: `flag`
};

// A size in blocks of the stream, in bytes, or what completes the current
// block of a stream read up to `at`.
struct Size {
  // Three ways to give a size, checked in this order: restOfBlock, then bytes when it is 0 or
  // more, then blocks. A bytes value of -1 therefore means that blocks counts.
  double blocks;
  long bytes;
  bool restOfBlock = false;
  // Fractions are cut to whole bytes, so parts of a block need not add up. With a block of 1001
  // bytes, half is 500 and a quarter 250, and restOfBlock at 750 gives the missing 251. At an
  // exact block boundary it gives a full block, not 0.
  size_t in(size_t block, size_t at = 0) const {
    if (restOfBlock) return block - at % block;
    return bytes >= 0 ? static_cast<size_t>(bytes) : static_cast<size_t>(blocks * block);
  }
  // Used in test names. Fractions are dropped, so blocks(0.5) reads 0_blocks and could clash with
  // another fraction.
  std::string name() const {
    return bytes >= 0 ? std::to_string(bytes) + "_bytes"
                      : std::to_string(static_cast<int>(blocks)) + "_blocks";
  }
};
constexpr Size blocks(double n) { return Size{n, -1}; }
constexpr Size bytes(long n) { return Size{0, n}; }
// 1048576 bytes. As output room it exceeds the roughly 441000 bytes of the longest stereo stream,
// 2.5 s at 44100 Hz and 4 bytes a frame; as a chunk size it sends a stream in one piece.
constexpr Size kAllOfIt = bytes(1 << 20);
constexpr Size kRestOfBlock = Size{0, -1, true};
// A marker that is only compared, for outputs where a few blocks may or may not yield frames yet.
// It must not be a value the decoder could return.
constexpr HRESULT kAnySuccess = 0x7FFFFFFF;

// The defaults let a step name just what its operation reads, as {Op::kFlush} does.
struct Step {
  Op op;
  Size size = bytes(0);  // kInput, kOutput
  HRESULT hr = S_OK;     // kInput, kOutput (kAnySuccess: S_OK or S_FALSE)
  int flag = -1;         // kOutput: INCOMPLETE (1 or 0, -1 either); kAccepts, kHeld: the count
};
Step count(Op op, int n) { return Step{op, bytes(0), S_OK, n}; }

struct BufferCase {
  const char* name;
  std::vector<Step> steps;
};

// Each script runs on a new decoder from the start of the stream, and its steps build on one
// another. Whole blocks keep the input buffer referenced until their output is pulled; a partial
// block is copied and the buffer let go. So after 2.5 blocks and a full pull, no buffer is held
// although half a block waits inside. S_FALSE with flag 0 means nothing was written and nothing is
// left, while S_FALSE with flag 1 means the room was too small.
const BufferCase kBufferCases[] = {
    {"whole_blocks_are_held_and_more_input_waits_for_the_output",
     {{Op::kInput, blocks(2), S_OK},
      count(Op::kHeld, 1),
      count(Op::kAccepts, 0),
      {Op::kInput, blocks(1), DMO_E_NOTACCEPTING},
      {Op::kOutput, kAllOfIt, kAnySuccess, 0},
      count(Op::kHeld, 0),
      count(Op::kAccepts, 1),
      {Op::kInput, blocks(1), S_OK}}},
    {"a_partial_block_is_copied_and_joined_with_the_next_input",
     {{Op::kInput, blocks(0.5), S_FALSE},
      count(Op::kHeld, 0),
      count(Op::kAccepts, 1),
      {Op::kOutput, kAllOfIt, S_FALSE, 0},
      {Op::kInput, blocks(0.25), S_FALSE},
      {Op::kInput, kRestOfBlock, S_OK},
      count(Op::kHeld, 1),
      {Op::kOutput, kAllOfIt, kAnySuccess, 0},
      count(Op::kHeld, 0),
      {Op::kInput, blocks(2.5), S_OK},
      {Op::kOutput, kAllOfIt, S_OK, 0},
      count(Op::kHeld, 0),
      count(Op::kAccepts, 1)}},
    {"an_empty_buffer_is_taken_without_output",
     {{Op::kInput, bytes(0), S_FALSE}, count(Op::kHeld, 0), count(Op::kAccepts, 1), {Op::kOutput, kAllOfIt, S_FALSE, 0}}},
    {"a_small_output_buffer_is_filled_and_marked_incomplete",
     {{Op::kInput, blocks(6), S_OK},
      {Op::kOutput, bytes(1000), S_OK, 1},
      count(Op::kAccepts, 0),
      {Op::kInput, blocks(1), DMO_E_NOTACCEPTING},
      {Op::kOutput, bytes(1000), S_OK, 1},
      {Op::kOutput, kAllOfIt, S_OK, 0},
      count(Op::kAccepts, 1)}},
    {"room_for_less_than_one_frame_gives_nothing",
     {{Op::kInput, blocks(3), S_OK}, {Op::kOutput, bytes(3), S_FALSE, 1}, count(Op::kHeld, 1)}},
    {"discontinuity_gives_the_codec_s_tail_then_takes_input_again",
     {{Op::kInput, blocks(4), S_OK},
      {Op::kDiscontinuity},
      count(Op::kAccepts, 0),
      {Op::kInput, blocks(1), DMO_E_NOTACCEPTING},
      {Op::kOutput, kAllOfIt, S_OK, 0},
      count(Op::kAccepts, 1),
      {Op::kInput, blocks(1), S_OK}}},
    {"discontinuity_drops_a_partial_block",
     {{Op::kInput, blocks(0.5), S_FALSE},
      {Op::kDiscontinuity},
      {Op::kOutput, kAllOfIt, S_FALSE, 0},
      count(Op::kAccepts, 1),
      {Op::kInput, blocks(0.75), S_FALSE}}},
    {"flush_releases_the_held_buffer_and_drops_the_output",
     {{Op::kInput, blocks(3), S_OK},
      {Op::kOutput, bytes(1000), kAnySuccess, 1},
      {Op::kFlush},
      count(Op::kHeld, 0),
      count(Op::kAccepts, 1),
      {Op::kOutput, kAllOfIt, S_FALSE, 0},
      {Op::kInput, blocks(1), S_OK}}},
};

class WmaDmoBufferTest : public testing::TestWithParam<BufferCase> {};

TEST_P(WmaDmoBufferTest, Script) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  Object object(s);
  ASSERT_TRUE(object.ready());
  const std::vector<BYTE> packets = s.packetBytes();
  std::vector<TestBuffer*> inputs;
  // The position of the next unread stream byte.
  size_t at = 0;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    switch (step.op) {
      case Op::kInput: {
        size_t n = step.size.in(s.block(), at);
        ASSERT_LE(at + n, packets.size());
        TestBuffer* buffer = makeBuffer(packets.data() + at, n);
        HRESULT hr = object->ProcessInput(0, buffer, DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 0, 0);
        EXPECT_EQ(hr, step.hr);
        // A refused input leaves the position alone, so the next input step starts at the same
        // bytes, as a real caller would offer them again. S_FALSE counts as taken.
        if (SUCCEEDED(hr)) at += n;
        // Refused buffers are kept as well, so kHeld also notices a reference taken on one of
        // them.
        inputs.push_back(buffer);
        break;
      }
      case Op::kOutput: {
        PullResult r = pull(object.get(), static_cast<DWORD>(step.size.in(s.block())), nullptr);
        if (step.hr == kAnySuccess) {
          EXPECT_TRUE(r.hr == S_OK || r.hr == S_FALSE) << r.hr;
        } else {
          EXPECT_EQ(r.hr, step.hr);
        }
        if (step.flag >= 0) {
          EXPECT_EQ((r.status & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) != 0, step.flag == 1);
        }
        break;
      }
      case Op::kDiscontinuity:
        EXPECT_EQ(object->Discontinuity(0), S_OK);
        break;
      case Op::kFlush:
        EXPECT_EQ(object->Flush(), S_OK);
        break;
      case Op::kAccepts: {
        DWORD flags = 0;
        ASSERT_EQ(object->GetInputStatus(0, &flags), S_OK);
        EXPECT_EQ((flags & DMO_INPUT_STATUSF_ACCEPT_DATA) != 0, step.flag == 1);
        break;
      }
      case Op::kHeld: {
        int held = 0;
        // More than one reference means the decoder has its own besides the test's.
        for (TestBuffer* b : inputs) held += b->references() > 1;
        EXPECT_EQ(held, step.flag);
        break;
      }
    }
  }
  // Drops the test's references only. A buffer the decoder still holds lives on until the decoder
  // lets go, at the latest when `object` is destroyed at the end of the test.
  for (TestBuffer* b : inputs) b->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaDmoBufferTest, testing::ValuesIn(kBufferCases),
                         [](const testing::TestParamInfo<BufferCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WmaDmoOutputTest, WritesBehindTheBufferLengthAndChecksTheRecord) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  Object object(s);
  ASSERT_TRUE(object.ready());
  const std::vector<BYTE> packets = s.packetBytes();
  TestBuffer* input = makeBuffer(packets.data(), 4 * s.block());
  ASSERT_EQ(object->ProcessInput(0, input, 0, 0, 0), S_OK);
  // The decoder's own reference keeps the four blocks alive for the calls below.
  input->Release();

  DMO_OUTPUT_DATA_BUFFER records[2] = {};
  DWORD status = 0;
  // The object has one output stream, so two records are refused. These three failing calls must
  // not use up the held input, because the next call expects PCM from it.
  EXPECT_EQ(object->ProcessOutput(0, 2, records, &status), E_INVALIDARG);
  EXPECT_EQ(object->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
  EXPECT_EQ(object->ProcessOutput(0, 1, records, &status), E_POINTER) << "no buffer, no discard flag";

  const BYTE marker[6] = {1, 2, 3, 4, 5, 6};
  // Leaves room for exactly 100 frames of 4 bytes behind the 6 marker bytes. The decoder must add
  // to what the buffer already has, ending at 406 with the marker untouched, and report INCOMPLETE
  // since four blocks hold more than that.
  TestBuffer* output = new TestBuffer(marker, sizeof(marker), 6 + 4 * 100);
  records[0].pBuffer = output;
  ASSERT_EQ(object->ProcessOutput(0, 1, records, &status), S_OK);
  EXPECT_EQ(output->length(), 6u + 4 * 100);
  EXPECT_EQ(std::memcmp(output->data(), marker, sizeof(marker)), 0);
  EXPECT_TRUE(records[0].dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
  output->Release();

  // Without a buffer, the discard flag drops the output of what is held.
  records[0].pBuffer = nullptr;
  // S_FALSE because nothing was written; the waiting output is gone all the same, so the object
  // takes input again.
  EXPECT_EQ(object->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, 1, records, &status),
            S_FALSE);
  DWORD flags = 0;
  ASSERT_EQ(object->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA));
}

// ---------------------------------------------------------------------------
// PCM of real streams, equal to ffmpeg's decode of the same file.

struct PcmCase {
  const char* stream;
  Size chunk;
  DWORD room;  // output buffer size; 0: the object's own size
  int bits;
};

// Gives names such as wmav2_stereo_44k_in_2_blocks_out_1236_16_bit. Two rows with the same four
// values would clash.
std::string pcmCaseName(const testing::TestParamInfo<PcmCase>& info) {
  const PcmCase& c = info.param;
  return std::string(c.stream) + "_in_" + c.chunk.name() + "_out_" +
         (c.room ? std::to_string(c.room) : std::string("own")) + "_" + std::to_string(c.bits) +
         "_bit";
}

class WmaDmoPcmTest : public testing::TestWithParam<PcmCase> {};

TEST_P(WmaDmoPcmTest, EqualsFfmpeg) {
  const PcmCase& c = GetParam();
  WMATEST_REQUIRE_STREAM(s, c.stream);
  Object object(s, c.bits);
  ASSERT_TRUE(object.ready());
  DWORD room = c.room;
  // The decoder's own size depends on its types, so it is asked for only once Object has set both.
  if (!room) {
    DWORD alignment = 0;
    ASSERT_EQ(object->GetOutputSizeInfo(0, &room, &alignment), S_OK);
  }
  std::vector<BYTE> pcm;
  ASSERT_TRUE(decodeInChunks(object.get(), s.packetBytes(), c.chunk.in(s.block()), room, &pcm));
  aktest::Pcm expected;
  ASSERT_TRUE(wmatest::referencePcm(s, c.bits, &expected)) << aktest::lastToolOutput();
  aktest::Pcm decoded;
  ASSERT_TRUE(aktest::pcmFromBytes(pcm, c.bits, s.wave().nChannels,
                                   static_cast<int>(s.wave().nSamplesPerSec), &decoded));
  // A frame must not be split between output buffers or left cut at the end: the total divides by
  // 4 for 16-bit stereo and by 1 for 8-bit mono.
  EXPECT_EQ(pcm.size() % (s.wave().nChannels * c.bits / 8), 0u) << "whole frames only";
  EXPECT_TRUE(aktest::pcmMatches(decoded, expected));
}

// The rows vary how the input is cut and how much room the output has, and the PCM must not depend
// on either. Chunks of 1000 or 77 bytes ignore block boundaries and exercise the joining of
// partial blocks; 1236 bytes is room for 309 stereo 16-bit frames, so the output of a call's
// blocks is spread over several pulls.
INSTANTIATE_TEST_SUITE_P(
    Streams, WmaDmoPcmTest,
    testing::Values(PcmCase{"wmav2_stereo_44k", blocks(1), 0, 16},
                    PcmCase{"wmav2_stereo_44k", blocks(3), 0, 16},
                    PcmCase{"wmav2_stereo_44k", bytes(1000), 0, 16},
                    PcmCase{"wmav2_stereo_44k", kAllOfIt, 0, 16},
                    PcmCase{"wmav2_stereo_44k", blocks(2), 1236, 16},
                    PcmCase{"wmav2_stereo_44k", blocks(1), 0, 8},
                    PcmCase{"wmav2_mono_8k", blocks(1), 0, 16},
                    PcmCase{"wmav2_mono_8k", bytes(77), 0, 16},
                    PcmCase{"wmav2_stereo_48k", blocks(1), 0, 16},
                    PcmCase{"wmav1_mono_22k", blocks(1), 0, 16},
                    PcmCase{"wmav1_mono_22k", blocks(5), 998, 8},
                    PcmCase{"wmav1_stereo_32k", blocks(1), 0, 16}),
    pcmCaseName);

TEST(WmaDmoPcmTest, DamagedBlocksYieldWhatTheyCanAndTheStreamGoesOn) {
  WMATEST_REQUIRE_STREAM(s, "wmav2_stereo_44k");
  std::vector<BYTE> damaged = s.packetBytes();
  // Every third block is overwritten with a pattern; one block is cut short.
  for (size_t b = 0; b + s.block() <= damaged.size(); b += 3 * s.block())
    for (size_t i = 0; i < s.block(); ++i) damaged[b + i] = static_cast<BYTE>(i * 37 + b);
  // Half a block goes from the end, leaving a partial block that no further input completes;
  // Discontinuity has to drop it.
  damaged.resize(damaged.size() - s.block() / 2);
  Object object(s);
  ASSERT_TRUE(object.ready());
  std::vector<BYTE> pcm;
  // Damage is not an error to the caller: every call must still succeed, even where a block gives
  // little or no PCM.
  EXPECT_TRUE(decodeInChunks(object.get(), damaged, s.block(), 4096, &pcm));
  // Allows 2048 frames of 4 bytes for each packet, so broken data cannot make the decoder produce
  // extra sound.
  EXPECT_LE(pcm.size(), s.packets.size() * 2048 * 4) << "no more than the blocks can hold";
  EXPECT_EQ(pcm.size() % 4, 0u);
  // The object still decodes the real stream after a flush.
  EXPECT_EQ(object->Flush(), S_OK);
  std::vector<BYTE> clean;
  ASSERT_TRUE(decodeInChunks(object.get(), s.packetBytes(), s.block(), 4096, &clean));
  EXPECT_FALSE(clean.empty());
}

}  // namespace
