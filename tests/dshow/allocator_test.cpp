// The memory allocator made by CLSID and its media samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/dshow/test_types.h"

namespace {

// Drives the memory allocator through its COM interfaces alone, starting from its class id. The
// usual order is to set the properties, commit, get buffers, release them and decommit; the tests
// check that order and what is refused outside it. Two tests block a second thread in GetBuffer
// and wake it with a returned sample or a decommit. The last test follows one sample's times,
// flags, type and length through both sample interfaces, then through the pool and out again. The
// helper hands its caller one reference, and a failed creation is recorded as a test failure
// without stopping the test.
IMemAllocator* newAllocator() {
  IMemAllocator* alloc = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   reinterpret_cast<void**>(&alloc)));
  return alloc;
}

// The defaults ask for no particular alignment and no prefix.
ALLOCATOR_PROPERTIES props(LONG count, LONG size, LONG align = 1,
                           LONG prefix = 0) {
  return {count, size, align, prefix};
}

struct PropertyCase {
  ALLOCATOR_PROPERTIES request;
  HRESULT expected;
  // Usable bytes per buffer after rounding, without the prefix; not looked at when the request is
  // refused.
  LONG grantedSize;
};

TEST(MemoryAllocator, SetPropertiesRoundsToTheAlignmentOrRefuses) {
  // Prefix and size are rounded up together: 100 at alignment 16 gives 112, while 4 + 100 = 104
  // rounds to 112 and leaves 108 after the prefix. 0x7FFFFFF0 rounded up to 64 would be
  // 0x80000000, which no longer fits a LONG. The alignments 0 and 12 are not powers of two and are
  // refused.
  const PropertyCase cases[] = {
      {props(4, 100), S_OK, 100},
      {props(2, 100, 16), S_OK, 112},
      {props(2, 100, 16, 4), S_OK, 108},  // prefix + buffer is aligned
      {props(1, 0x7FFFFFF0, 64), E_OUTOFMEMORY, 0},
      {props(2, 100, 0), VFW_E_BADALIGN, 0},
      {props(2, 100, 12), VFW_E_BADALIGN, 0},
      {props(-1, 100), E_INVALIDARG, 0},
  };
  for (const PropertyCase& c : cases) {
    Releaser<IMemAllocator> alloc(newAllocator());
    // SetProperties takes a non-const pointer, so it gets a copy and the row stays intact for the
    // comparisons.
    ALLOCATOR_PROPERTIES request = c.request, actual = {};
    EXPECT_EQ(c.expected, alloc->SetProperties(&request, &actual))
        << c.request.cbBuffer << "/" << c.request.cbAlign;
    if (c.expected == S_OK) {
      EXPECT_EQ(c.request.cBuffers, actual.cBuffers);
      EXPECT_EQ(c.grantedSize, actual.cbBuffer);
      EXPECT_EQ(c.request.cbPrefix, actual.cbPrefix);
    }
  }
}

TEST(MemoryAllocator, CommitDecommitAndTheRefusalsWhileBuffersAreOut) {
  Releaser<IMemAllocator> alloc(newAllocator());
  IMediaSample* a = nullptr;
  IMediaSample* b = nullptr;
  // There is no size to allocate yet, so Commit is refused.
  EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());
  ALLOCATOR_PROPERTIES request = props(2, 64, 16), actual;
  ASSERT_EQ(S_OK, alloc->SetProperties(&request, &actual));
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&a, nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->Commit());
  EXPECT_EQ(S_OK, alloc->Commit());  // again: nothing changes

  struct Step {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  ALLOCATOR_PROPERTIES again = props(3, 64);
  // The steps run in this order and each starts from the state the ones before it left: a and b
  // are filled by two of them and released by a later one.
  const Step steps[] = {
      {"set while committed", [&] { return alloc->SetProperties(&again, &actual); },
       VFW_E_ALREADY_COMMITTED},
      {"first buffer", [&] { return alloc->GetBuffer(&a, nullptr, nullptr, 0); }, S_OK},
      {"second buffer", [&] { return alloc->GetBuffer(&b, nullptr, nullptr, 0); }, S_OK},
      {"none left, no wait",
       [&] {
         // Both buffers are held by this same thread, so without AM_GBF_NOWAIT the call would wait
         // for ever.
         IMediaSample* c = nullptr;
         return alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT);
       },
       VFW_E_TIMEOUT},
      {"decommit with buffers out", [&] { return alloc->Decommit(); }, S_OK},
      {"set while buffers are out",
       [&] { return alloc->SetProperties(&again, &actual); },
       VFW_E_BUFFERS_OUTSTANDING},
      {"buffer after decommit",
       [&] {
         IMediaSample* c = nullptr;
         return alloc->GetBuffer(&c, nullptr, nullptr, 0);
       },
       VFW_E_NOT_COMMITTED},
      {"set once every buffer is back",
       [&] {
         // After the decommit the pool is still in use until its last sample returns; with both
         // back, new properties are accepted.
         a->Release();
         b->Release();
         return alloc->SetProperties(&again, &actual);
       },
       S_OK},
      {"commit the new size", [&] { return alloc->Commit(); }, S_OK},
  };
  for (const Step& s : steps) EXPECT_EQ(s.expected, s.call()) << s.what;

  // The new count took effect.
  IMediaSample* c[3];
  // Three buffers at once need the new count of 3; with the old 2 the third call would wait.
  for (IMediaSample*& s : c) ASSERT_EQ(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
  for (IMediaSample* s : c) s->Release();
  EXPECT_EQ(S_OK, alloc->Decommit());
}

TEST(MemoryAllocator, BuffersAreAlignedAndDistinct) {
  Releaser<IMemAllocator> alloc(newAllocator());
  // 8 + 100 = 108 rounds up to 128, so each buffer is granted 120 bytes.
  ALLOCATOR_PROPERTIES request = props(3, 100, 32, 8), actual;
  ASSERT_EQ(S_OK, alloc->SetProperties(&request, &actual));
  ASSERT_EQ(S_OK, alloc->Commit());
  IMediaSample* s[3];
  BYTE* p[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(S_OK, alloc->GetBuffer(&s[i], nullptr, nullptr, 0));
    s[i]->GetPointer(&p[i]);
    // The alignment holds for the start of the prefix, 8 bytes before the data pointer, not for
    // the pointer itself.
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p[i]) - 8) % 32);
    EXPECT_EQ(actual.cbBuffer, s[i]->GetSize());
    // Writes the whole granted size, not just the 100 bytes asked for.
    memset(p[i], i, static_cast<size_t>(s[i]->GetSize()));
  }
  EXPECT_NE(p[0], p[1]);
  EXPECT_NE(p[1], p[2]);
  for (IMediaSample* x : s) x->Release();
  alloc->Decommit();
}

TEST(MemoryAllocator, GetBufferWaitsUntilASampleComesBack) {
  Releaser<IMemAllocator> alloc(newAllocator());
  // A single buffer, so that holding one sample empties the pool.
  ALLOCATOR_PROPERTIES request = props(1, 16), actual;
  alloc->SetProperties(&request, &actual);
  alloc->Commit();
  IMediaSample* held = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&held, nullptr, nullptr, 0));

  // Atomic because it is read while the waiter may be running; hr and got are plain and are read
  // after the join, which orders them.
  std::atomic<bool> returned{false};
  IMediaSample* got = nullptr;
  HRESULT hr = E_FAIL;
  std::thread waiter([&] {
    hr = alloc->GetBuffer(&got, nullptr, nullptr, 0);
    returned = true;
  });
  // Gives the waiter time to reach GetBuffer. A slow start cannot fail the check below, as the
  // flag is then still false.
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  EXPECT_FALSE(returned.load());  // no buffer yet: still waiting
  // Must come before the join: the waiter cannot finish until this buffer is back.
  held->Release();
  waiter.join();
  EXPECT_EQ(S_OK, hr);
  ASSERT_NE(nullptr, got);
  got->Release();
  alloc->Decommit();
}

TEST(MemoryAllocator, DecommitReleasesAWaitingGetBuffer) {
  Releaser<IMemAllocator> alloc(newAllocator());
  ALLOCATOR_PROPERTIES request = props(1, 16), actual;
  alloc->SetProperties(&request, &actual);
  alloc->Commit();
  IMediaSample* held = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&held, nullptr, nullptr, 0));
  HRESULT hr = S_OK;
  // The pointer and hr start at values the test does not expect, so passing shows that GetBuffer
  // wrote both. The 1 is never dereferenced.
  IMediaSample* got = reinterpret_cast<IMediaSample*>(1);
  std::thread waiter([&] { hr = alloc->GetBuffer(&got, nullptr, nullptr, 0); });
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  // Decommit succeeds while a buffer is still held. If the waiter has not started yet, its call
  // fails with the same code, so the result does not hang on timing.
  EXPECT_EQ(S_OK, alloc->Decommit());
  waiter.join();
  EXPECT_EQ(VFW_E_NOT_COMMITTED, hr);
  EXPECT_EQ(nullptr, got);
  held->Release();  // frees the memory of the decommitted allocator
}

TEST(MemoryAllocator, SamplesOutliveTheirLastOtherReference) {
  // A plain pointer, since the test itself gives up this reference halfway through.
  IMemAllocator* alloc = newAllocator();
  ALLOCATOR_PROPERTIES request = props(1, 16), actual;
  alloc->SetProperties(&request, &actual);
  alloc->Commit();
  IMediaSample* sample = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  alloc->Decommit();
  alloc->Release();  // the sample still holds the allocator
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // The memory must still be writable although the allocator is decommitted and the test has
  // released it.
  memset(p, 0xAB, 16);
  EXPECT_EQ(0u, sample->Release());
}

TEST(MediaSample, PropertiesAndTheirReset) {
  Releaser<IMemAllocator> alloc(newAllocator());
  ALLOCATOR_PROPERTIES request = props(1, 32), actual;
  alloc->SetProperties(&request, &actual);
  alloc->Commit();
  IMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));

  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&start, &stop));
  REFERENCE_TIME t0 = 100, t1 = 200;
  // With a null stop only the start is valid, and GetTime reports start + 1, here 101, as the
  // stop.
  s->SetTime(&t0, nullptr);
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&start, &stop));
  EXPECT_EQ(100, start);
  EXPECT_EQ(101, stop);
  s->SetTime(&t0, &t1);
  EXPECT_EQ(S_OK, s->GetTime(&start, &stop));
  EXPECT_EQ(200, stop);

  // The buffer has 32 bytes: 33 and -1 are refused, and 32 fills it exactly.
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(33));
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(-1));
  EXPECT_EQ(S_OK, s->SetActualDataLength(32));
  EXPECT_EQ(32, s->GetActualDataLength());

  // Setter and getter pairs; the pointer types need the COM calling convention to match the
  // interface. The three flags stay set, and the GetProperties check further down counts on that.
  const struct {
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
  } flags[] = {{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
               {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
               {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}};
  for (const auto& f : flags) {
    EXPECT_EQ(S_FALSE, (s->*f.is)());
    (s->*f.set)(TRUE);
    EXPECT_EQ(S_OK, (s->*f.is)());
  }

  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(S_FALSE, s->GetMediaType(&type));
  CMediaType pcm = pcmType();
  EXPECT_EQ(S_OK, s->SetMediaType(&pcm));
  ASSERT_EQ(S_OK, s->GetMediaType(&type));
  EXPECT_TRUE(*static_cast<CMediaType*>(type) == pcm);
  // GetMediaType allocates the type it returns, and the caller must free it.
  DeleteMediaType(type);

  LONGLONG m0 = 5, m1 = 9, g0 = 0, g1 = 0;
  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&g0, &g1));
  s->SetMediaTime(&m0, &m1);
  EXPECT_EQ(S_OK, s->GetMediaTime(&g0, &g1));
  EXPECT_EQ(9, g1);

  IMediaSample2* s2 = nullptr;
  ASSERT_EQ(S_OK, s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)));
  AM_SAMPLE2_PROPERTIES p;
  ASSERT_EQ(S_OK, s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)));
  // The flags gathered by the calls above: the three setters, the media type, and a time with both
  // start and stop. Changing one of those calls changes this sum.
  EXPECT_EQ(static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL |
                               AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED |
                               AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID),
            p.dwSampleFlags);
  EXPECT_EQ(32, p.lActual);
  EXPECT_EQ(100, p.tStart);
  EXPECT_NE(nullptr, p.pMediaType);

  // Set through IMediaSample2: times, flags and length; the buffer is fixed.
  p.tStart = 7;
  // Leaves out the stop-valid and sync point bits, which is why GetTime lacks a stop again and
  // IsSyncPoint turns false.
  p.dwSampleFlags = AM_SAMPLE_TIMEVALID;
  p.lActual = 3;
  // The size ends before dwStreamId, so the stream id, type and buffer fields behind it are not
  // applied.
  p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
  EXPECT_EQ(S_OK, s2->SetProperties(p.cbData, reinterpret_cast<BYTE*>(&p)));
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&start, &stop));
  EXPECT_EQ(7, start);
  EXPECT_EQ(S_FALSE, s->IsSyncPoint());
  EXPECT_EQ(3, s->GetActualDataLength());
  AM_SAMPLE2_PROPERTIES bad = p;
  bad.lActual = 33;
  EXPECT_EQ(E_INVALIDARG, s2->SetProperties(bad.cbData, reinterpret_cast<BYTE*>(&bad)));
  bad = p;
  bad.cbData = sizeof(bad);
  // With the full size the buffer field counts too, and a pointer other than the sample's own is
  // refused.
  bad.pbBuffer = reinterpret_cast<BYTE*>(&bad);
  EXPECT_EQ(E_INVALIDARG, s2->SetProperties(sizeof(bad), reinterpret_cast<BYTE*>(&bad)));
  // This is a reference of its own: if kept, the sample would never return to the pool and the
  // GetBuffer below would wait for ever.
  s2->Release();

  // Handed out again, the sample carries nothing of its last use.
  s->Release();
  // The pool has one buffer, so this is the sample just released.
  ASSERT_EQ(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
  EXPECT_EQ(S_FALSE, s->IsSyncPoint());
  EXPECT_EQ(S_FALSE, s->IsDiscontinuity());
  EXPECT_EQ(S_FALSE, s->GetMediaType(&type));
  EXPECT_EQ(0, s->GetActualDataLength());
  s->Release();
  alloc->Decommit();
}

}  // namespace
