// The test host: source filter reads and injections, the simulated
// download, the renderer's WAV files, in memory and streamed, and the
// graph's state order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/testhost/graph.h"
#include "host/testhost/push_source.h"
#include "host/testhost/renderer_filter.h"
#include "host/testhost/source_filter.h"
#include "host/testhost/windowed_file.h"
#include "platform/shell_command.h"
#include "tests/dshow/test_types.h"
#include "tests/support/test_support.h"

namespace {

using aktest::readFile;

// Byte i holds i mod 256, so a test can tell the position from the value. Beyond 256 bytes the
// values repeat: in a 300-byte buffer, byte 290 holds 34, as byte 34 does.
std::vector<BYTE> counting(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i);
  return v;
}

// The result carries the reference that QueryInterface added, so the caller releases it or hands
// it to a Releaser. T and iid have to name the same interface, since the cast checks nothing. A
// refusal gives null.
template <typename T>
T* query(IUnknown* object, REFIID iid) {
  T* p = nullptr;
  object->QueryInterface(iid, reinterpret_cast<void**>(&p));
  return p;
}

// Waits for `done` in 1 ms steps, at most `steps` of them.
template <typename Done>
bool waitFor(Done done, int steps = 20000) {
  // The condition is tried before each sleep, so one that already holds costs no wait. The call
  // after the loop decides the result, so a change during the last sleep still counts.
  for (int i = 0; i < steps && !done(); ++i) Sleep(1);
  return done();
}

// The thread id keeps tests that run at the same time in different threads from sharing a file.
// The same name on the same thread gives the same path again, so two files in one test need two
// names.
std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/ak_host_test_" +
         std::to_string(GetCurrentThreadId()) + "_" + name;
}

// Removes a file when the test leaves, after the objects declared later
// have closed it (Windows cannot remove an open file).
struct RemovedAtExit {
  explicit RemovedAtExit(std::string p) : path(std::move(p)) {}
  // This also covers a test that a failed ASSERT leaves early. The result is ignored, so a file
  // that was never made does no harm.
  ~RemovedAtExit() { std::remove(path.c_str()); }
  std::string path;
};

// Lives on the test's stack: Release counts down but deletes nothing. The count starts at 1 for
// the test itself, so a value of 2 shows that one other holder exists. The counters are atomic
// because a download thread can call in while the test reads them.
class CountingCallback : public IAsyncCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IAsyncCallback) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Invoke(DWORD) override {
    ++calls;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::atomic<int> calls{0};
};

TEST(SourceFilter, ReadsThroughBothReaderInterfaces) {
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(counting(16));
  // The pin implements several COM interfaces, each with its own IUnknown base, so the cast to
  // IPin picks one of them; a direct conversion to IUnknown would be ambiguous.
  Releaser<IAsyncReader> reader(query<IAsyncReader>(static_cast<IPin*>(source->pin()), IID_IAsyncReader));
  Releaser<ISourceByteStream> stream(
      query<ISourceByteStream>(static_cast<IPin*>(source->pin()), IID_ISourceByteStream));
  ASSERT_NE(nullptr, reader.get());
  ASSERT_NE(nullptr, stream.get());
  // Without simulateDownload the pin does not answer for a download. The null result holds no
  // reference, so nothing has to be released.
  EXPECT_EQ(nullptr, query<IProgressiveDownload>(static_cast<IPin*>(source->pin()), IID_IProgressiveDownload));

  LONGLONG total = 0, available = 0;
  EXPECT_EQ(S_OK, reader->Length(&total, &available));
  EXPECT_EQ(16, total);
  EXPECT_EQ(16, available);
  BYTE buf[16] = {};
  EXPECT_EQ(S_OK, reader->SyncRead(4, 4, buf));
  EXPECT_EQ(bytesOf({4, 5, 6, 7}), std::vector<BYTE>(buf, buf + 4));
  EXPECT_EQ(S_FALSE, reader->SyncRead(14, 4, buf));  // only two bytes left
  EXPECT_EQ(E_INVALIDARG, reader->SyncRead(-1, 4, buf));

  ULONG read = 0;
  EXPECT_EQ(S_OK, stream->Seek(10));
  EXPECT_EQ(S_OK, stream->Read(buf, 4, &read));
  EXPECT_EQ(4u, read);
  EXPECT_EQ(10, buf[0]);
  LONGLONG pos = 0;
  stream->GetPosition(&pos);
  EXPECT_EQ(14, pos);
  // Starts as the opposite of the expected answer, so a call that left it untouched would fail the
  // check.
  bool end = true;
  stream->IsEndOfStream(&end);
  EXPECT_FALSE(end);
  // From position 14 only two of the eight bytes exist. The stream reports this as S_OK with a
  // count of 2, where SyncRead above reports its short read as S_FALSE.
  EXPECT_EQ(S_OK, stream->Read(buf, 8, &read));
  EXPECT_EQ(2u, read);
  stream->IsEndOfStream(&end);
  EXPECT_TRUE(end);
  // 17 is one past the length of 16, so the seek is refused.
  EXPECT_EQ(E_INVALIDARG, stream->Seek(17));
  stream->GetLength(&total);
  EXPECT_EQ(16, total);

  // Asynchronous requests come back in order.
  IMemAllocator* alloc = nullptr;
  // Two buffers of 8 bytes, byte alignment, no prefix.
  ALLOCATOR_PROPERTIES props = {2, 8, 1, 0};
  ASSERT_EQ(S_OK, reader->RequestAllocator(nullptr, &props, &alloc));
  alloc->Commit();
  IMediaSample* sample = nullptr;
  alloc->GetBuffer(&sample, nullptr, nullptr, 0);
  // IAsyncReader carries byte positions in the sample times, multiplied by 10,000,000. These times
  // ask for bytes 2 up to 6, which is why 4 bytes of data come back below.
  REFERENCE_TIME t0 = 2 * 10000000LL, t1 = 6 * 10000000LL;
  sample->SetTime(&t0, &t1);
  EXPECT_EQ(S_OK, reader->Request(sample, 77));
  // The test gives up its own reference once the request is queued; WaitForNext hands the sample
  // back in the same variable, to be released again after the checks.
  sample->Release();
  DWORD_PTR user = 0;
  ASSERT_EQ(S_OK, reader->WaitForNext(0, &sample, &user));
  EXPECT_EQ(77u, user);
  EXPECT_EQ(4, sample->GetActualDataLength());
  sample->Release();
  // The one request has been collected, so with a timeout of 0 the call reports at once that
  // nothing came.
  EXPECT_EQ(VFW_E_TIMEOUT, reader->WaitForNext(0, &sample, &user));
  alloc->Decommit();
  alloc->Release();
  source->Release();
}

// One read, tried through both interfaces at the same position and length. The stream gives a
// result and a count; SyncRead has no count, so its result alone has to tell a short read from a
// full one.
struct FaultCase {
  const char* name;
  // The most bytes a read returns (0: no limit), then the byte that makes a read fail (-1: none).
  host::SourceFaults faults;
  LONGLONG at;
  ULONG length;
  HRESULT streamResult;
  ULONG streamRead;
  HRESULT syncResult;
};

// A read fails when its range touches the bad byte. With byte 5 bad, the range 2 to 7 fails, while
// 0 to 4 and 6 to 9 succeed. With a limit of 3, a request for 10 bytes gives 3.
TEST(SourceFilter, InjectedFaults) {
  const FaultCase cases[] = {
      {"short reads", {3, -1}, 0, 10, S_OK, 3, S_FALSE},
      {"failure at byte 5, read before it", {0, 5}, 0, 5, S_OK, 5, S_OK},
      {"failure at byte 5, read across it", {0, 5}, 2, 6, E_FAIL, 0, E_FAIL},
      {"failure at byte 5, read after it", {0, 5}, 6, 4, S_OK, 4, S_OK},
  };
  for (const FaultCase& c : cases) {
    host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(counting(16));
    source->setFaults(c.faults);
    // These pointers hold no references of their own; they are good until the source is released
    // at the end of the loop body.
    ISourceByteStream* stream = source->pin();
    IAsyncReader* reader = source->pin();
    BYTE buf[16];
    // A value no case expects, so the failing case proves that Read sets the count to 0 rather
    // than leaving it alone.
    ULONG read = 99;
    stream->Seek(c.at);
    EXPECT_EQ(c.streamResult, stream->Read(buf, c.length, &read)) << c.name;
    EXPECT_EQ(c.streamRead, read) << c.name;
    EXPECT_EQ(c.syncResult, reader->SyncRead(c.at, static_cast<LONG>(c.length), buf))
        << c.name;
    source->Release();
  }
}

TEST(SourceFilter, GateHoldsReadsUntilOpenedOrFlushed) {
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(counting(16));
  IAsyncReader* reader = source->pin();
  source->closeGate();
  // E_ABORT is none of the expected results, so a thread that stored nothing would be noticed.
  // Both variables are plain and may be read only after the join.
  HRESULT first = E_ABORT, second = E_ABORT;
  BYTE a[4], b[4];
  std::thread t1([&] { first = reader->SyncRead(0, 4, a); });
  // Waiting until the read is counted at the gate matters: if the gate opened before the read
  // arrived, the test would pass without the gate having held anything.
  ASSERT_TRUE(waitFor([&] { return source->readsWaitingAtGate() == 1; }));
  source->openGate();
  t1.join();
  EXPECT_EQ(S_OK, first);

  source->closeGate();
  std::thread t2([&] { second = reader->SyncRead(0, 4, b); });
  ASSERT_TRUE(waitFor([&] { return source->readsWaitingAtGate() == 1; }));
  // The gate is still closed here, so it is the flush that ends the waiting read.
  reader->BeginFlush();
  t2.join();
  EXPECT_EQ(VFW_E_WRONG_STATE, second);
  // Flushing is decided ahead of the closed gate: this read has to fail at once, as waiting at the
  // gate would hang the test.
  EXPECT_EQ(VFW_E_WRONG_STATE, reader->SyncRead(0, 4, b));
  reader->EndFlush();
  // Both steps are needed before a read succeeds again: EndFlush lifts the refusal and openGate
  // lets the read through.
  source->openGate();
  EXPECT_EQ(S_OK, reader->SyncRead(0, 4, b));
  EXPECT_EQ(1, source->readerFlushes());
  source->Release();
}

TEST(SourceFilter, SimulatedDownloadGrowsAndCallsBack) {
  host::CSourceFilter* source = host::CSourceFilter::CreateFromMemory(counting(64));
  // Has to come before the query below, since a source without a simulated download does not
  // answer IProgressiveDownload.
  source->simulateDownload(8);
  Releaser<IProgressiveDownload> download(
      query<IProgressiveDownload>(static_cast<IPin*>(source->pin()), IID_IProgressiveDownload));
  ASSERT_NE(nullptr, download.get());
  IAsyncReader* reader = source->pin();
  LONGLONG total = 0, available = 0;
  // While part of the file is missing, Length reports the full size but marks the result as
  // estimated. Once all 64 bytes are there it returns S_OK, as checked near the end.
  EXPECT_EQ(VFW_S_ESTIMATED, reader->Length(&total, &available));
  EXPECT_EQ(64, total);
  EXPECT_EQ(8, available);
  // The answer counts from the position given: with 8 bytes there, position 6 has 2 ahead of it.
  // Position 20 lies beyond them and gives 0, not a negative count.
  download->GetAvailableLength(6, &available);
  EXPECT_EQ(2, available);
  download->GetAvailableLength(20, &available);
  EXPECT_EQ(0, available);

  CountingCallback callback;
  download->SetCallback(&callback);
  EXPECT_EQ(2u, callback.refs.load());  // the source holds it
  // Brings the download from 8 to 16 bytes and makes the first of the callbacks counted below.
  source->advanceDownload(8);
  EXPECT_EQ(1, callback.calls.load());

  // A read past the downloaded bytes waits for them.
  BYTE buf[32];
  // Atomic because it is polled while the thread runs; hr is plain and is read after the join.
  std::atomic<bool> done{false};
  HRESULT hr = E_ABORT;
  std::thread t([&] {
    hr = reader->SyncRead(0, 32, buf);
    done = true;
  });
  // Gives the thread a chance to reach its read. However the threads are scheduled, the check
  // below must hold, because only 16 of the 32 bytes wanted are there.
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  // 16 + 16 = 32 bytes, exactly the end of the waiting read.
  source->advanceDownload(16);
  t.join();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(31, buf[31]);

  // The download thread brings the rest, calling back at each step.
  source->startDownloadThread(8, 1);
  ASSERT_TRUE(waitFor([&] { return source->available() == 64; }));
  // The thread is stopped before the calls are counted, rather than counting as soon as 64 bytes
  // are seen.
  source->stopDownloadThread();
  // Two calls from the advances made by hand, then (64 - 32) / 8 = 4 from the thread.
  EXPECT_EQ(2 + 4, callback.calls.load());
  EXPECT_EQ(S_OK, reader->Length(&total, &available));

  // Makes the source give up its reference, which has to happen before the callback goes out of
  // scope with the test.
  download->SetCallback(nullptr);
  EXPECT_EQ(1u, callback.refs.load());
  source->Release();
}

TEST(SourceFilter, ReadsAFile) {
  const std::string path = tempPath("source.bin");
  std::vector<BYTE> bytes = counting(300);
  ASSERT_TRUE(aktest::writeFile(path, bytes));
  host::CSourceFilter* source = host::CSourceFilter::CreateFromFile(path);
  ASSERT_NE(nullptr, source);
  BYTE buf[10];
  // The last ten bytes, 290 to 299, so a full read may end exactly at the end of the file.
  EXPECT_EQ(S_OK, source->pin()->SyncRead(290, 10, buf));
  EXPECT_EQ(std::vector<BYTE>(bytes.end() - 10, bytes.end()),
            std::vector<BYTE>(buf, buf + 10));
  source->Release();
  // Removed after the source is released, so that the file is closed, and before the check below
  // that a file that does not exist gives null.
  std::remove(path.c_str());
  EXPECT_EQ(nullptr, host::CSourceFilter::CreateFromFile(path));
}

// Bytes that differ from one window to the next.
std::vector<BYTE> patterned(size_t n) {
  std::vector<BYTE> v(n);
  uint32_t state = 7;
  // A linear congruential generator with a fixed seed, wrapping at 32 bits. Every run gives the
  // same bytes, and a longer result begins with the whole of a shorter one, which the block test
  // below relies on.
  for (BYTE& b : v) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the low byte
    // has a period of at most 256, which could make windows look alike.
    b = static_cast<BYTE>(state >> 24);
  }
  return v;
}

// Reads in one sequence, so that each starts from the window the last one
// left: every one gives the file's own bytes, cut short only at the end.
TEST(WindowedFile, ReadsEveryRangeAsTheFileHoldsIt) {
  const LONGLONG window = static_cast<LONGLONG>(host::WindowedFile::kWindowSize);
  // Three full windows and a short one of 123 bytes.
  const std::vector<BYTE> bytes = patterned(static_cast<size_t>(3 * window + 123));
  const LONGLONG length = static_cast<LONGLONG>(bytes.size());
  const std::string path = tempPath("windowed.bin");
  ASSERT_TRUE(aktest::writeFile(path, bytes));
  RemovedAtExit removed(path);
  host::WindowedFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(length, file.length());
  // The order of the rows matters, as one file object serves them all. The row at 3 * window + 100
  // asks for 23 bytes and ends exactly at the end of the file; the one at length - 5 asks for 10
  // and gets 5. A position at the end or before the start gives 0.
  const struct {
    const char* name;
    LONGLONG position;
    size_t length;
    size_t expected;
  } reads[] = {
      {"first byte", 0, 1, 1},
      {"rest of the first window", 1, static_cast<size_t>(window - 1), static_cast<size_t>(window - 1)},
      {"across a window edge", window - 3, 10, 10},
      {"back into the last window", window - 1, 1, 1},
      {"larger than a window, unaligned", 100, static_cast<size_t>(2 * window + 5),
       static_cast<size_t>(2 * window + 5)},
      {"inside the window after a large read", 2 * window + 200, 16, 16},
      {"last window, short", 3 * window + 100, 23, 23},
      {"through the end", length - 5, 10, 5},
      {"at the end", length, 1, 0},
      {"before the start", -1, 1, 0},
      {"the start again", 0, 8, 8},
      {"the whole file", 0, bytes.size() + 1, bytes.size()},
  };
  for (const auto& r : reads) {
    // One byte more than the request, all set to 0xEE, so that the byte just after the returned
    // count can be checked even when the read was full.
    std::vector<BYTE> buffer(r.length + 1, 0xEE);
    ASSERT_EQ(r.expected, file.read(r.position, r.length, buffer.data())) << r.name;
    // Nothing to compare, and for position -1 the iterator below would lie before the start of the
    // vector.
    if (r.expected == 0) continue;
    const auto from = bytes.begin() + r.position;
    EXPECT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(r.expected), buffer.begin()))
        << r.name;
    EXPECT_EQ(0xEE, buffer[r.expected]) << r.name << ": nothing written past the count";
  }
}

// A header scan reads a few bytes one at a time and skips to the next
// frame: it reads the file once, in order, seeking only to its start.
TEST(WindowedFile, AScanThatSkipsAheadReadsTheFileInOrder) {
  const size_t size = 5 * host::WindowedFile::kWindowSize + 999;
  const std::vector<BYTE> bytes = patterned(size);
  const std::string path = tempPath("scan.bin");
  ASSERT_TRUE(aktest::writeFile(path, bytes));
  RemovedAtExit removed(path);
  host::WindowedFile file;
  ASSERT_TRUE(file.open(path));
  // Wrong bytes are counted instead of asserted one by one, so one bad window gives one failure
  // and not thousands.
  size_t mismatches = 0;
  // Seven bytes are read at each frame start and the next 410 are skipped. The inner loop also
  // stops at the end of the file, where the last frame may be cut short.
  for (LONGLONG frame = 0; frame < static_cast<LONGLONG>(size); frame += 417) {
    for (LONGLONG i = frame; i < frame + 7 && i < static_cast<LONGLONG>(size); ++i) {
      BYTE b = 0;
      ASSERT_EQ(1u, file.read(i, 1, &b));
      if (b != bytes[static_cast<size_t>(i)]) ++mismatches;
    }
  }
  EXPECT_EQ(0u, mismatches);
  EXPECT_EQ(1u, file.seeks());
  // Five full windows and the tail make six. The tail of 999 bytes is longer than the step of 417,
  // so some frame starts in it and the last window is read too.
  EXPECT_EQ(6u, file.fileReads()) << "one read per window";
}

// A renderer fed `channels` x `bits` PCM writes a file that ffmpeg reads
// back to the same samples and format.
struct WavCase {
  // The type offered to the renderer and the header expected from it are separate fields, because
  // they need not match: the 24-bit cases connect with a plain WAVEFORMATEX, yet expect the
  // 40-byte extensible format chunk.
  WORD channels;
  WORD bits;
  bool extensibleType;
  DWORD fmtSize;
  // The name of ffmpeg's raw sample format. 8-bit PCM in a WAV file is unsigned, hence u8 beside
  // the signed formats.
  const char* rawFormat;
};

CMediaType pcmOf(const WavCase& c) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const ULONG size = c.extensibleType ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  // For a plain type the buffer holds only a WAVEFORMATEX, so through this pointer just the Format
  // member may be touched; the fields after it belong to the branch below.
  WAVEFORMATEXTENSIBLE* wfx =
      reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mt.AllocFormatBuffer(size));
  wfx->Format.wFormatTag = c.extensibleType ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  wfx->Format.nChannels = c.channels;
  wfx->Format.nSamplesPerSec = 48000;
  wfx->Format.wBitsPerSample = c.bits;
  // The bytes of one frame: 6 channels of 16 bits give 12, and 2 channels of 24 bits give 6.
  wfx->Format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
  wfx->Format.nAvgBytesPerSec = 48000u * wfx->Format.nBlockAlign;
  if (c.extensibleType) {
    // The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18 = 22.
    wfx->Format.cbSize = 22;
    wfx->Samples.wValidBitsPerSample = c.bits;
    // Six speaker bits for six channels. The extensible cases here all have six channels; another
    // count would need another mask.
    wfx->dwChannelMask = 0x3F;
    wfx->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  return mt;
}

// Stops, disconnects and releases a push source and the renderer it feeds.
void tearDown(host::CPushSource* source, host::CRendererFilter* renderer) {
  // The source stops first, so nothing is delivered to a renderer that has stopped. Each pin keeps
  // its own side of the connection, so both are disconnected before the references are given up.
  source->Stop();
  renderer->Stop();
  source->pin()->Disconnect();
  renderer->pin()->Disconnect();
  source->Release();
  renderer->Release();
}

TEST(Renderer, WritesWavFilesThatFfmpegReadsBack) {
  const WavCase cases[] = {
      {2, 16, false, 16, "s16le"},
      {1, 8, false, 16, "u8"},
      {6, 16, true, 40, "s16le"},
      {2, 24, false, 40, "s24le"},
  };
  for (const WavCase& c : cases) {
    host::CPushSource* source = host::CPushSource::Create(pcmOf(c), 2, 4096);
    host::CRendererFilter* renderer = host::CRendererFilter::Create();
    ASSERT_EQ(S_OK, source->pin()->Connect(renderer->pin(), nullptr));
    // The renderer is paused before the source, so the receiving end is ready when the first
    // sample arrives.
    renderer->Pause();
    source->Pause();
    std::vector<BYTE> pcm;
    const size_t block = static_cast<size_t>(c.channels * c.bits / 8);
    for (int i = 0; i < 3; ++i) {
      host::PushSample s;
      // Byte j of piece i is (7j + 13i) mod 256. The pieces start with 0, 13 and 26, so a lost or
      // swapped piece changes the result.
      for (size_t j = 0; j < 100 * block; ++j)
        s.bytes.push_back(static_cast<BYTE>((j * 7 + static_cast<size_t>(i) * 13) & 0xFF));
      pcm.insert(pcm.end(), s.bytes.begin(), s.bytes.end());
      ASSERT_EQ(S_OK, source->deliver(s));
    }
    const std::string wav = tempPath("out.wav"), raw = tempPath("out.raw");
    ASSERT_TRUE(renderer->writeWav(wav));
    std::vector<BYTE> file = readFile(wav);
    // The smallest header: 12 bytes of RIFF, 8 + 16 for the format chunk and 8 for the head of the
    // data chunk.
    ASSERT_GE(file.size(), 44u);
    // The size of the format chunk is stored at offset 16, low byte first; its two low bytes are
    // enough for 16 or 40.
    EXPECT_EQ(c.fmtSize, file[16] | file[17] << 8) << c.channels << "x" << c.bits;

    const std::string decode = "ffmpeg -v error -y -i " + wav + " -f " + c.rawFormat +
                               " " + raw;
    ASSERT_EQ(0, platform::RunShellCommand(decode)) << decode;
    EXPECT_EQ(pcm, readFile(raw)) << c.channels << "x" << c.bits;
    // The raw file is reused for ffprobe's text. ffprobe prints the fields in its own order,
    // sample rate first, whatever the order asked for.
    const std::string probe = "ffprobe -v error -show_entries stream=channels,sample_rate "
                              "-of csv=p=0 " + wav + " > " + raw;
    ASSERT_EQ(0, platform::RunShellCommand(probe));
    std::vector<BYTE> text = readFile(raw);
    EXPECT_EQ("48000," + std::to_string(c.channels) + "\n",
              std::string(text.begin(), text.end()));
    std::remove(wav.c_str());
    std::remove(raw.c_str());

    tearDown(source, renderer);
  }
}

// Streaming renderers write the file the in-memory one writes, with the
// same records and no PCM kept; an odd data size gets its pad byte back
// after more PCM went over it. Two stream at once, as a tool's streams do.
TEST(Renderer, StreamsTheFileTheInMemoryWriterMakes) {
  const WavCase cases[] = {
      {2, 16, false, 16, "s16le"},
      {1, 8, false, 16, "u8"},
      {6, 16, true, 40, "s16le"},
      {1, 24, false, 40, "s24le"},
  };
  for (const WavCase& c : cases) {
    const std::string paths[2] = {tempPath("stream1.wav"), tempPath("stream2.wav")};
    // Number 0 keeps its PCM in memory and is the reference; 1 and 2 stream to paths[0] and
    // paths[1], hence the k - 1 below.
    host::CPushSource* sources[3];
    host::CRendererFilter* renderers[3];
    for (int k = 0; k < 3; ++k) {
      sources[k] = host::CPushSource::Create(pcmOf(c), 2, 4096);
      renderers[k] = host::CRendererFilter::Create();
      if (k > 0) renderers[k]->setOutputFile(paths[k - 1], host::SampleRecords::kEvery);
      ASSERT_EQ(S_OK, sources[k]->pin()->Connect(renderers[k]->pin(), nullptr));
      renderers[k]->Pause();
      sources[k]->Pause();
    }
    // 101 frames: an odd data size for 8 and 24 bits in one channel. An
    // end of stream between the pieces makes the file complete so far.
    const size_t block = static_cast<size_t>(c.channels * c.bits / 8);
    for (int i = 0; i < 3; ++i) {
      host::PushSample s;
      for (size_t j = 0; j < 101 * block; ++j)
        s.bytes.push_back(static_cast<BYTE>((j * 7 + static_cast<size_t>(i) * 13) & 0xFF));
      // The same sample goes to all three before the next one is made, so the two streaming
      // writers have their files open and growing together.
      for (host::CPushSource* source : sources) ASSERT_EQ(S_OK, source->deliver(s));
      // Two of the three pieces are in. The files are compared while their writers are still open,
      // and the third piece then has to be accepted after an end of stream.
      if (i == 1) {
        for (host::CPushSource* source : sources) source->deliverEndOfStream();
        const std::vector<BYTE> memory = renderers[0]->pcm();
        EXPECT_EQ(host::makeWavFile(renderers[0]->waveFormat(), memory), readFile(paths[0]))
            << c.channels << "x" << c.bits << " at end of stream";
      }
    }
    // Three pieces of 101 frames make 303 bytes for one channel of 8 bits and 909 for 24 bits.
    // Both are odd, so the RIFF pad byte is due at the end.
    const std::vector<BYTE> expected =
        host::makeWavFile(renderers[0]->waveFormat(), renderers[0]->pcm());
    for (int k = 1; k < 3; ++k) {
      // Closing comes before the file is read, so the comparison sees the finished file.
      ASSERT_TRUE(renderers[k]->closeOutput()) << renderers[k]->outputError();
      EXPECT_EQ(expected, readFile(paths[k - 1])) << c.channels << "x" << c.bits;
      EXPECT_TRUE(renderers[k]->pcm().empty());
      const std::vector<host::ReceivedSample> kept = renderers[0]->samples();
      const std::vector<host::ReceivedSample> streamed = renderers[k]->samples();
      ASSERT_EQ(kept.size(), streamed.size());
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].offset, streamed[i].offset);
        EXPECT_EQ(kept[i].length, streamed[i].length);
      }
      EXPECT_EQ(renderers[0]->endOfStreams(), renderers[k]->endOfStreams());
      EXPECT_EQ("", renderers[k]->outputError());
    }
    for (int k = 0; k < 3; ++k) tearDown(sources[k], renderers[k]);
    for (const std::string& path : paths) std::remove(path.c_str());
  }
}

// Connected, nothing played: closing still makes an empty file.
TEST(Renderer, StreamingWithoutSamplesWritesAnEmptyFile) {
  const WavCase c = {2, 16, false, 16, "s16le"};
  const std::string path = tempPath("empty.wav");
  host::CPushSource* source = host::CPushSource::Create(pcmOf(c), 2, 4096);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  renderer->setOutputFile(path);
  ASSERT_EQ(S_OK, source->pin()->Connect(renderer->pin(), nullptr));
  EXPECT_TRUE(renderer->closeOutput()) << renderer->outputError();
  // Empty means a header without data, not a file of no bytes. The format in it comes from the
  // connection, so the renderer has to be connected before it is closed.
  EXPECT_EQ(host::makeWavFile(renderer->waveFormat(), {}), readFile(path));
  source->pin()->Disconnect();
  renderer->pin()->Disconnect();
  source->Release();
  renderer->Release();
  std::remove(path.c_str());
}

// A streaming renderer keeps a record of every sample only when asked; the
// summary is kept either way and agrees with the in-memory renderer's
// records.
TEST(Renderer, StreamingKeepsASummaryAndEveryRecordOnlyWhenAsked) {
  const WavCase c = {2, 16, false, 16, "s16le"};
  const std::string paths[2] = {tempPath("summary.wav"), tempPath("records.wav")};
  // Number 0 is the in-memory reference, 1 streams without records and 2 streams with a record of
  // every sample.
  host::CPushSource* sources[3];
  host::CRendererFilter* renderers[3];
  for (int k = 0; k < 3; ++k) {
    sources[k] = host::CPushSource::Create(pcmOf(c), 2, 4096);
    renderers[k] = host::CRendererFilter::Create();
    ASSERT_EQ(0u, renderers[k]->sampleCount());
    host::ReceivedSample none;
    EXPECT_FALSE(renderers[k]->lastSample(&none));
    ASSERT_EQ(S_OK, sources[k]->pin()->Connect(renderers[k]->pin(), nullptr));
    renderers[k]->Pause();
    sources[k]->Pause();
  }
  // Here the output is set after connecting and pausing, but still before the first sample
  // arrives.
  renderers[1]->setOutputFile(paths[0]);
  renderers[2]->setOutputFile(paths[1], host::SampleRecords::kEvery);
  // Taken before the first delivery, so the arrival time of the first sample cannot be earlier.
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    host::PushSample s;
    // Sizes grow from 4 to 200 bytes in whole frames of 4, for 4 * (50 * 51 / 2) = 5100 bytes in
    // all. With each size and time different, a summary left at an earlier sample would show.
    s.bytes.assign(static_cast<size_t>(4 * (i + 1)), static_cast<BYTE>(i));
    s.start = 1000 * i;
    s.stop = 1000 * (i + 1);
    for (host::CPushSource* source : sources) ASSERT_EQ(S_OK, source->deliver(s));
  }
  const std::vector<host::ReceivedSample> kept = renderers[0]->samples();
  ASSERT_EQ(50u, kept.size());
  EXPECT_TRUE(renderers[1]->samples().empty());
  EXPECT_EQ(50u, renderers[2]->samples().size());
  for (int k = 0; k < 3; ++k) {
    host::CRendererFilter* r = renderers[k];
    EXPECT_EQ(50u, r->sampleCount()) << k;
    // The streaming renderers count the bytes received although they keep no PCM.
    EXPECT_EQ(renderers[0]->pcm().size(), r->bytesReceived()) << k;
    host::ReceivedSample last;
    ASSERT_TRUE(r->lastSample(&last)) << k;
    EXPECT_EQ(kept.back().offset, last.offset) << k;
    EXPECT_EQ(kept.back().length, last.length) << k;
    // The last sample runs from 49000 to 50000.
    EXPECT_EQ(kept.back().start, last.start) << k;
    EXPECT_EQ(kept.back().stop, last.stop) << k;
    EXPECT_GE(r->firstSampleArrival(), before) << k;
  }
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      EXPECT_TRUE(renderers[k]->closeOutput()) << renderers[k]->outputError();
    }
    tearDown(sources[k], renderers[k]);
  }
  for (const std::string& path : paths) std::remove(path.c_str());
}

// A full disk fails Receive with the reason kept, and the graph hears of it.
TEST(Renderer, AFullDiskFailsReceive) {
  // On Linux this device can be opened, but writes to it fail as if the disk were full. Opening it
  // here only tells whether it exists; elsewhere the test is skipped.
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (!probe) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  const WavCase c = {2, 16, false, 16, "s16le"};
  host::CGraph* graph = host::CGraph::Create();
  host::CPushSource* source = host::CPushSource::Create(pcmOf(c), 2, 4096);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  renderer->setOutputFile("/dev/full");
  graph->AddFilter(source, L"source");
  graph->AddFilter(renderer, L"renderer");
  ASSERT_EQ(S_OK, graph->connect(source->pin(), renderer->pin()));
  // SUCCEEDED rather than S_OK, since a graph may answer S_FALSE when it has not finished changing
  // state.
  ASSERT_TRUE(SUCCEEDED(graph->run()));
  host::PushSample s;
  s.bytes.assign(4096, 0x55);
  // The first deliveries may succeed, because PCM is collected into blocks before it is written.
  // The failure has to show within 64 samples of 4096 bytes, 262144 in all.
  int delivered = 0;
  HRESULT hr = S_OK;
  while (delivered < 64 && (hr = source->deliver(s)) == S_OK) ++delivered;
  EXPECT_TRUE(FAILED(hr)) << "after " << delivered << " samples";
  EXPECT_NE(std::string::npos, renderer->outputError().find("cannot write /dev/full: "))
      << renderer->outputError();
  // Later samples fail at once; the graph ends with the error.
  EXPECT_TRUE(FAILED(source->deliver(s)));
  // With a timeout of 0 the event has to be there already when the failed delivery returns.
  EXPECT_EQ(EC_ERRORABORT, graph->waitForCompletion(0));
  EXPECT_FALSE(renderer->closeOutput());
  graph->stop();
  graph->Release();
  source->Release();
  renderer->Release();
}

// PCM reaches the file in blocks: pieces that fill a block exactly, run
// across one, or come larger than one, with the sizes patched between
// them, make the file the in-memory writer makes.
TEST(WavFileWriter, BlocksMakeTheSameFile) {
  // One channel of 8 bits makes a frame one byte, so pieces of any size, odd ones too, are whole
  // frames.
  const CMediaType mt = pcmOf({1, 8, false, 16, "u8"});
  const std::vector<BYTE> format(mt.pbFormat, mt.pbFormat + mt.cbFormat);
  const size_t block = host::WavFileWriter::kBlockSize;
  // The last row patches at block - 3, block - 2 and 2 * block - 2 bytes and ends at 2 * block +
  // 5. One of the first two sizes is odd whatever the block size, and the final one is odd as
  // well.
  const struct {
    const char* name;
    std::vector<size_t> pieces;  // 0: patch the sizes here
  } cases[] = {
      {"small pieces", {1, 2, 3, 0, 4}},
      {"one block exactly", {block, 0}},
      {"across a block edge", {block - 1, 2, 0, block + 1}},
      {"a large piece after a small one", {3, 2 * block + 1, 0, 5}},
      {"odd sizes patched in between", {block - 3, 0, 1, 0, block, 0, 7}},
  };
  const std::string path = tempPath("blocks.wav");
  for (const auto& c : cases) {
    host::WavFileWriter writer;
    ASSERT_TRUE(writer.open(path, format)) << writer.error();
    std::vector<BYTE> all;
    for (size_t piece : c.pieces) {
      if (piece == 0) {
        ASSERT_TRUE(writer.patchSizes()) << c.name;
        // The file has to be complete while the writer is still open, so patching must also bring
        // out the bytes held in a partly filled block, and later pieces must still land right
        // after the data.
        EXPECT_EQ(host::makeWavFile(format, all), readFile(path)) << c.name;
        continue;
      }
      // Keeps `all` equal to the start of one fixed sequence. With 3 bytes there and a piece of 3,
      // six are generated and the last three added, so a piece written in the wrong place shows.
      const std::vector<BYTE> bytes = patterned(piece + all.size());
      all.insert(all.end(), bytes.end() - static_cast<std::ptrdiff_t>(piece), bytes.end());
      // The pointer is taken after the insert, which may have moved the vector's storage.
      ASSERT_TRUE(writer.append(all.data() + all.size() - piece, piece)) << c.name;
      // The size counts bytes that were accepted, whether or not their block has been written yet.
      EXPECT_EQ(all.size(), writer.dataSize()) << c.name;
    }
    ASSERT_TRUE(writer.finish()) << c.name << ": " << writer.error();
    EXPECT_EQ(host::makeWavFile(format, all), readFile(path)) << c.name;
  }
  std::remove(path.c_str());
}

// PCM past what the header can count stops the writer with a clear error;
// the file holds what fitted, with sizes that say so.
TEST(WavFileWriter, RefusesDataPastTheHeaderLimit) {
  const WavCase c = {1, 8, false, 16, "u8"};
  const CMediaType mt = pcmOf(c);
  const std::vector<BYTE> format(mt.pbFormat, mt.pbFormat + mt.cbFormat);
  const std::string path = tempPath("limit.wav");
  const std::vector<BYTE> first = counting(61), second = counting(40);
  {
    // A limit of 100 bytes stands in for the real one. 61 + 40 = 101 is one too many, and the
    // whole second piece is refused, not cut to fit.
    host::WavFileWriter writer(100);
    ASSERT_TRUE(writer.open(path, format)) << writer.error();
    ASSERT_TRUE(writer.append(first.data(), first.size()));
    EXPECT_FALSE(writer.append(second.data(), second.size()));
    EXPECT_NE(std::string::npos, writer.error().find("a WAV file can hold")) << writer.error();
    // One byte would still fit in 100, but after a refusal the writer accepts nothing more.
    EXPECT_FALSE(writer.append(first.data(), 1));
    EXPECT_EQ(61u, writer.dataSize());
    // Reports the earlier refusal, although the file itself ends up complete for its 61 bytes. The
    // scope then destroys the writer before the file is read.
    EXPECT_FALSE(writer.finish());
  }
  EXPECT_EQ(host::makeWavFile(format, first), readFile(path));
  std::remove(path.c_str());

  // The in-memory writer and the header alike refuse such a size.
  EXPECT_TRUE(host::makeWavHeader(format, host::WavFileWriter::kMaxDataSize + 1).empty());
  // The limit itself is allowed; one byte more is not. Only headers are made here, so no memory of
  // that size is needed.
  EXPECT_FALSE(host::makeWavHeader(format, host::WavFileWriter::kMaxDataSize).empty());

  host::WavFileWriter missing;
  EXPECT_FALSE(missing.open(tempPath("no/such/dir.wav"), format));
  EXPECT_NE(std::string::npos, missing.error().find("cannot write ")) << missing.error();
  host::WavFileWriter shortFormat;
  // Four bytes are too few to hold a wave format.
  EXPECT_FALSE(shortFormat.open(path, std::vector<BYTE>(4)));
  EXPECT_NE(std::string::npos, shortFormat.error().find("no wave format"));
}

AK_DEFINE_GUID(CLSID_Logger, 0x2c4e6a80, 0x1b3d, 0x4f57, 0x99, 0xa1, 0xb2, 0xc3,
               0xd4, 0xe5, 0xf6, 0x07);

// A pass-through that logs its state changes.
class Logger : public CTransformFilter {
 public:
  // The constructor takes the first reference, so a Logger made with new belongs to its maker, who
  // releases it once at the end. The log is not owned and has to outlive the filter.
  Logger(const char* name, std::string* log)
      : CTransformFilter(L"logger", nullptr, CLSID_Logger), m_name(name), m_log(log) {
    AddRef();
  }
  // Here and in Pause and Run the entry is made before the base class acts, so the log gives the
  // order in which the graph made the calls.
  STDMETHODIMP Stop() override {
    *m_log += std::string("stop ") + m_name + ";";
    return CTransformFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    *m_log += std::string("pause ") + m_name + ";";
    return CTransformFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME t) override {
    *m_log += std::string("run ") + m_name + ";";
    return CTransformFilter::Run(t);
  }
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* p) override {
    p->cBuffers = 1;
    // As large as the 64 bytes the test gives its push source.
    p->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(p, &actual);
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    // Offers one type, the one the input is connected with, so the input has to be connected
    // before the output.
    return i == 0 ? mt->Set(m_pInput->CurrentMediaType()) : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT Transform(IMediaSample*, IMediaSample* out) override {
    // Each output sample goes on without data; the test looks at states and events, not at PCM.
    out->SetActualDataLength(0);
    return S_OK;
  }

 private:
  const char* m_name;
  std::string* m_log;
};

TEST(Graph, StateChangesRunDownstreamFirstAndCompletionWaitsForRenderers) {
  std::string log;
  host::CGraph* graph = host::CGraph::Create();
  host::CPushSource* source = host::CPushSource::Create(pcmType(), 1, 64);
  Logger* upper = new Logger("upper", &log);
  Logger* lower = new Logger("lower", &log);
  host::CRendererFilter* renderer = host::CRendererFilter::Create();
  // Added in an order unlike the stream's.
  graph->AddFilter(upper, L"upper");
  graph->AddFilter(renderer, L"renderer");
  graph->AddFilter(source, L"source");
  graph->AddFilter(lower, L"lower");
  // The same filter under its own name is refused outright, unlike a different filter below, which
  // is renamed.
  EXPECT_EQ(VFW_E_DUPLICATE_NAME, graph->AddFilter(lower, L"lower"));
  // Another filter of a taken name joins under a name of its own.
  host::CRendererFilter* second = host::CRendererFilter::Create();
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(second, L"renderer"));
  IBaseFilter* named = nullptr;
  ASSERT_EQ(S_OK, graph->FindFilterByName(L"renderer 2", &named));
  EXPECT_EQ(named, static_cast<IBaseFilter*>(second));
  named->Release();
  // Taken out before anything is connected, so that the one renderer left is the one whose end of
  // stream is awaited.
  EXPECT_EQ(S_OK, graph->RemoveFilter(second));
  second->Release();
  // Pin 0 of a transform filter is its input and pin 1 its output.
  ASSERT_EQ(S_OK, graph->connect(source->pin(), upper->GetPin(0)));
  ASSERT_EQ(S_OK, graph->connect(upper->GetPin(1), lower->GetPin(0)));
  ASSERT_EQ(S_OK, graph->connect(lower->GetPin(1), renderer->pin()));

  ASSERT_EQ(S_OK, graph->pause());
  // Only the two loggers write here. The lower one is nearer to the renderer and goes first,
  // whatever the order in which the filters were added.
  EXPECT_EQ("pause lower;pause upper;", log);
  // End of stream while paused is reported once the graph runs.
  EXPECT_EQ(S_OK, source->deliverEndOfStream());
  EXPECT_EQ(0, graph->countEvents(EC_COMPLETE));
  // Cleared so that the next comparison covers one state change alone.
  log.clear();
  ASSERT_EQ(S_OK, graph->run());
  EXPECT_EQ("run lower;run upper;", log);
  EXPECT_EQ(EC_COMPLETE, graph->waitForCompletion(10000));
  auto events = graph->events();
  ASSERT_EQ(1u, events.size());
  // The event carries the renderer as an IBaseFilter pointer. The cast matters, as the address of
  // that base may differ from the object's own.
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer)),
            events[0].param2);
  log.clear();
  ASSERT_EQ(S_OK, graph->stop());
  EXPECT_EQ("stop lower;stop upper;", log);

  IBaseFilter* found = nullptr;
  EXPECT_EQ(S_OK, graph->FindFilterByName(L"lower", &found));
  EXPECT_EQ(static_cast<IBaseFilter*>(lower), found);
  found->Release();
  FILTER_INFO info;
  renderer->QueryFilterInfo(&info);
  EXPECT_EQ(std::wstring(L"renderer"), info.achName);
  // QueryFilterInfo returns the graph with a reference added, hence the release that follows.
  EXPECT_EQ(static_cast<IFilterGraph*>(graph), info.pGraph);
  info.pGraph->Release();

  // The graph goes first; the filters outlive it through the test's own references, released one
  // by one below.
  graph->Release();
  for (CBaseFilter* f : std::initializer_list<CBaseFilter*>{source, upper, lower, renderer})
    f->Release();
}

}  // namespace
