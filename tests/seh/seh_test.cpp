// Fault-translating worker threads, the structured-exception object and its
// report, the small COM base and the wide-to-ANSI conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "framework/structured_exception.h"
#include "framework/tessal_unknown.h"
#include "framework/wide_to_ansi.h"
#include "platform/base/lock.h"
#include "platform/base/waitable_event.h"

#ifdef __linux__
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// ThreadSanitizer keeps per-thread signal state that an exception thrown out
// of a signal handler leaves behind, so translated faults cannot run under it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_FAULTS() \
  GTEST_SKIP() << "faults are not translated under ThreadSanitizer"
#else
// Expands to a harmless statement, so the test body runs on.
#define SKIP_FAULTS() (void)0
#endif

// The faults, out of the sanitizers' sight so that the processor raises them.
#define AK_RAW_FAULT \
  __attribute__((noinline, no_sanitize("address", "undefined")))

// The volatile access keeps the compiler from dropping a store whose target it could otherwise
// treat as impossible.
AK_RAW_FAULT void writeAt(uintptr_t address) {
  *reinterpret_cast<volatile int*>(address) = 1;
}
AK_RAW_FAULT int readAt(uintptr_t address) {
  return *reinterpret_cast<volatile int*>(address);
}
AK_RAW_FAULT int divide(int a, int b) {
  // Volatile operands hide the zero from the compiler, which could otherwise fold the division or
  // assume it never happens.
  volatile int x = a, y = b;
  volatile int quotient = x / y;  // kept: an unused quotient is dropped
  return quotient;
}
#if defined(__x86_64__) || defined(__i386__)
AK_RAW_FAULT void illegalInstruction() { __asm__ volatile("ud2"); }
#endif

void writeNull() { writeAt(0); }

// A fault and the record expected from it. The two information words are compared only when
// `parameters` is at least 2.
struct FaultCase {
  const char* name;
  std::function<void()> fault;
  DWORD code;
  DWORD parameters;
  ULONG_PTR information0;
  ULONG_PTR information1;
};

// What a task saw of the fault it caught.
struct Caught {
  // Stays false when the task never reaches the handler, so a missing fault cannot pass for a
  // caught one.
  bool caught = false;
  DWORD code = 0;
  DWORD parameters = 0;
  ULONG_PTR information[2] = {};
  bool pointersAreOwn = false;
  bool addressIsInstruction = false;
};

// The tasks posted to the thread under test, with what they observed. The fields have no lock of
// their own: the tasks write them in turn, and a test reads them after Stop() has returned.
class FaultRunner {
 public:
  // A fault while holding the lock, in a frame that does not catch.
  void faultUnderLock(base::Lock* lock, std::function<void()> fault) {
    // Only this object's destructor releases the lock, so the lock comes free after a fault only
    // if the translated exception unwinds this frame.
    base::AutoLock hold(*lock);
    m_lockTaken = true;
    fault();
    m_lockTaken = false;  // not reached
  }

  void runFault(base::Lock* lock, std::function<void()> fault) {
    // The exception is caught by reference so that the pointer checks below look at the caught
    // object and its own members.
    try {
      faultUnderLock(lock, fault);
      m_result.caught = false;
    } catch (CStructuredException& e) {
      m_result.caught = true;
      m_result.code = e.m_record.ExceptionCode;
      m_result.parameters = e.m_record.NumberParameters;
      m_result.information[0] = e.m_record.ExceptionInformation[0];
      m_result.information[1] = e.m_record.ExceptionInformation[1];
      m_result.pointersAreOwn = e.m_pointers.ExceptionRecord == &e.m_record &&
                                e.m_pointers.ContextRecord == &e.m_context;
#if defined(__x86_64__)
      // On x86-64 the record's address must equal the instruction pointer saved in the context; on
      // other processors the check is just that there is an address.
      m_result.addressIsInstruction =
          e.m_record.ExceptionAddress ==
          reinterpret_cast<PVOID>(static_cast<uintptr_t>(e.m_context.Rip));
#else
      m_result.addressIsInstruction = e.m_record.ExceptionAddress != nullptr;
#endif
      ReportStructuredException(&e.m_pointers);
    }
  }

  void tryLockFromAnotherThread(base::Lock* lock) {
    // The attempt comes from a second thread, since the faulting one would be the owner of a lock
    // left held. Joining settles the result before this task ends, and a lock taken here is given
    // back.
    std::thread([&] {
      m_lockFreeAfterFault = lock->Try();
      if (m_lockFreeAfterFault) lock->Release();
    }).join();
  }

  void noteNextTaskRan() { m_nextTaskRan = true; }
  void noteTranslator() {
    // Setting a translator is how the current one is read, so NULL goes in for a moment and the
    // old value goes straight back.
    m_translatorInTask = _set_se_translator(NULL);
    _set_se_translator(m_translatorInTask);
  }

  Caught m_result;
  bool m_lockTaken = false;
  bool m_lockFreeAfterFault = false;
  bool m_nextTaskRan = false;
  _se_translator_function m_translatorInTask = NULL;
};

// Serves as a recognisable address to compare with; its empty body throws nothing.
void __cdecl earlierTranslator(unsigned int, EXCEPTION_POINTERS*) {}

// Starts with a translator of its own in force, to see it come back.
class ProbedThread : public CSETranslatedThread {
 public:
  ProbedThread() : CSETranslatedThread("probed") {}
  // Stopping here, while the object is still whole, lets the thread run this class's CleanUp().
  // Left to the base destructor, the override would already be gone.
  ~ProbedThread() override { Stop(); }

  _se_translator_function m_previousSeen = NULL;
  _se_translator_function m_afterCleanUp = NULL;

 protected:
  void Init() override {
    // This must come before the base Init(), which saves the translator it replaces; that saved
    // value is then copied for the test.
    _set_se_translator(earlierTranslator);
    CSETranslatedThread::Init();
    m_previousSeen = m_previousTranslator;
  }
  void CleanUp() override {
    // The base class puts the earlier translator back first; the swap after it reads what was
    // restored and leaves the thread with none.
    CSETranslatedThread::CleanUp();
    m_afterCleanUp = _set_se_translator(NULL);
  }
};

std::vector<FaultCase> faultCases() {
  // An access violation carries two words: 1 for a write or 0 for a read, then the address. The
  // read at 0x40 shows that the real address is passed on, which the cases at address 0 could not.
  std::vector<FaultCase> cases = {
      {"write through NULL", [] { writeAt(0); }, EXCEPTION_ACCESS_VIOLATION, 2,
       1, 0},
      {"read through NULL", [] { readAt(0); }, EXCEPTION_ACCESS_VIOLATION, 2, 0,
       0},
      {"read at 0x40", [] { readAt(0x40); }, EXCEPTION_ACCESS_VIOLATION, 2, 0,
       0x40},
      {"integer division by zero", [] { divide(1, 0); },
       EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, 0},
#if defined(__x86_64__) || defined(__i386__)
      {"illegal instruction", [] { illegalInstruction(); },
       EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, 0},
#endif
  };
  return cases;
}

TEST(SETranslatedThreadTest, FaultEndsOnlyItsTaskAndReleasesTheLock) {
  SKIP_FAULTS();
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.name);
    // The runner and the lock are declared ahead of the thread so that they outlive it: its queued
    // tasks hold plain pointers to both.
    FaultRunner runner;
    base::Lock lock;
    ProbedThread thread;
    ASSERT_TRUE(thread.Start());
    MessageLoop* loop = thread.message_loop();
    // The tasks run in the order posted. The translator is noted before the fault, and the last
    // two show that the lock is free and that the loop outlived the exception.
    loop->PostTask(NewRunnableMethod(&runner, &FaultRunner::noteTranslator));
    loop->PostTask(
        NewRunnableMethod(&runner, &FaultRunner::runFault, &lock, c.fault));
    loop->PostTask(
        NewRunnableMethod(&runner, &FaultRunner::tryLockFromAnotherThread, &lock));
    loop->PostTask(NewRunnableMethod(&runner, &FaultRunner::noteNextTaskRan));
    thread.Stop();

    EXPECT_EQ(runner.m_translatorInTask, &TranslateStructuredException);
    EXPECT_TRUE(runner.m_lockTaken);
    ASSERT_TRUE(runner.m_result.caught);
    EXPECT_EQ(runner.m_result.code, c.code);
    EXPECT_EQ(runner.m_result.parameters, c.parameters);
    // Division by zero and the illegal instruction come with no parameters, so there are no words
    // to compare.
    if (c.parameters >= 2) {
      EXPECT_EQ(runner.m_result.information[0], c.information0);
      EXPECT_EQ(runner.m_result.information[1], c.information1);
    }
    EXPECT_TRUE(runner.m_result.pointersAreOwn);
    EXPECT_TRUE(runner.m_result.addressIsInstruction);
    EXPECT_TRUE(runner.m_lockFreeAfterFault);
    EXPECT_TRUE(runner.m_nextTaskRan);
    // The translator in force before Init() must be both the one saved and the one back in place
    // after CleanUp().
    EXPECT_EQ(thread.m_previousSeen, &earlierTranslator);
    EXPECT_EQ(thread.m_afterCleanUp, &earlierTranslator);
  }
}

TEST(SETranslatedThreadTest, ManyFaultsInARowOnOneThread) {
  SKIP_FAULTS();
  FaultRunner runner;
  base::Lock lock;
  CSETranslatedThread thread("faults");
  ASSERT_TRUE(thread.Start());
  // The count is kept by the tasks on the worker thread and read here once it has stopped.
  std::atomic<int> caught{0};
  struct Counter {
    std::atomic<int>* caught;
    void fault() {
      try {
        writeNull();
      } catch (const CStructuredException& e) {
        if (e.m_record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) ++*caught;
      }
    }
  } counter{&caught};
  // One fault is not enough to show that the thread recovers: on Linux, a fault signal left
  // blocked after the first would end the process at the second.
  for (int i = 0; i < 50; ++i)
    thread.message_loop()->PostTask(NewRunnableMethod(&counter, &Counter::fault));
  thread.Stop();
  EXPECT_EQ(caught.load(), 50);
}

#ifdef __linux__
// A mapped page past the end of its file cannot be read in.
TEST(SETranslatedThreadTest, PageBeyondTheFileIsAnInPageError) {
  SKIP_FAULTS();
  char path[] = "/tmp/ak-seh-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The name is removed at once, so no file stays behind even if an assertion ends the test; the
  // descriptor keeps the file alive.
  unlink(path);
  // The file is empty, so the whole page lies past its end. Mapping it succeeds, and the first
  // read raises SIGBUS instead of SIGSEGV. The mapping outlasts the descriptor closed next.
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(page, MAP_FAILED);
  const uintptr_t address = reinterpret_cast<uintptr_t>(page);

  FaultRunner runner;
  base::Lock lock;
  CSETranslatedThread thread("in page");
  ASSERT_TRUE(thread.Start());
  thread.message_loop()->PostTask(NewRunnableMethod(
      &runner, &FaultRunner::runFault, &lock,
      std::function<void()>([address] { readAt(address); })));
  thread.Stop();
  // The page must stay mapped until the thread has stopped; unmapped earlier, the read would be an
  // ordinary access violation.
  munmap(page, 4096);

  ASSERT_TRUE(runner.m_result.caught);
  EXPECT_EQ(runner.m_result.code, EXCEPTION_IN_PAGE_ERROR);
  EXPECT_EQ(runner.m_result.information[0], 0u);
  EXPECT_EQ(runner.m_result.information[1], address);
}

// The same fault on a thread without the translator keeps its default
// action, here while another thread has the translator in force.
TEST(PlainThreadDeathTest, FaultOnAPlainThreadEndsTheProcess) {
  SKIP_FAULTS();
  // In this style the child process starts the test binary afresh instead of going on from a fork,
  // which matters for code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto faultOnPlainThread = [] {
    CSETranslatedThread translated("translated");
    // Signal handlers belong to the whole process but translators to one thread, so this thread
    // keeps translation active while the plain one faults.
    translated.Start();
    base::Thread plain("plain");
    plain.Start();
    struct Faulter {
      void fault() {
        try {
          writeNull();
        } catch (...) {
          _exit(0);  // translated after all: no death
        }
      }
    } faulter;
    plain.message_loop()->PostTask(NewRunnableMethod(&faulter, &Faulter::fault));
    plain.Stop();
    // Exit code 0 satisfies neither expectation below, so surviving the fault fails the test.
    _exit(0);
  };
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer handles the signal itself and exits with a report, so its text is matched
  // instead of the killing signal.
  EXPECT_DEATH(faultOnPlainThread(), "SEGV");
#else
  EXPECT_EXIT(faultOnPlainThread(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

TEST(SETranslatorTest, SignalsSentByRaiseAreNotTranslated) {
  SKIP_FAULTS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto raiseOnTranslatedThread = [] {
    _set_se_translator(TranslateStructuredException);
    try {
      // A raised signal has no faulting instruction behind it. Although this thread has the
      // translator set, the signal must keep its default action and end the process; a translated
      // one would reach the handler and exit with 0.
      raise(SIGFPE);
    } catch (...) {
      _exit(0);
    }
    _exit(0);
  };
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_DEATH(raiseOnTranslatedThread(), "");
#else
  EXPECT_EXIT(raiseOnTranslatedThread(), testing::KilledBySignal(SIGFPE), "");
#endif
}
#endif  // __linux__

TEST(SETranslatorTest, TranslatorIsPerThreadAndReturnsThePreviousOne) {
  // Expecting none here relies on earlier tests leaving this thread without a translator, as the
  // last two calls of this test do again.
  _se_translator_function mine = _set_se_translator(earlierTranslator);
  EXPECT_EQ(mine, nullptr);
  // Starts out non-null, so the null found later must have come from the new thread.
  _se_translator_function other = earlierTranslator;
  std::thread([&] { other = _set_se_translator(NULL); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(_set_se_translator(NULL), &earlierTranslator);
  EXPECT_EQ(_set_se_translator(NULL), nullptr);
}

EXCEPTION_RECORD sampleRecord() {
  EXCEPTION_RECORD record;
  // Clearing the whole record leaves the unused information words and the chain pointer at zero.
  std::memset(&record, 0, sizeof(record));
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  // A mere pattern to compare after copying; it is never dereferenced.
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  record.ExceptionInformation[1] = 0x20;
  return record;
}

CONTEXT sampleContext() {
  CONTEXT context;
  std::memset(&context, 0, sizeof(context));
  // The one field that is not zero, so finding it in a copy shows that the context was carried
  // over.
  context.ContextFlags = 0x8000;
  return context;
}

TEST(StructuredExceptionTest, CopiesPointAtTheirOwnRecords) {
  EXCEPTION_RECORD record = sampleRecord();
  EXCEPTION_RECORD chained = sampleRecord();
  // The chained record is a local of the test. The exception must drop the link, as it could
  // outlive what it points to.
  record.ExceptionRecord = &chained;
  const CONTEXT context = sampleContext();
  CStructuredException original(record, context);
  EXPECT_EQ(original.m_pointers.ExceptionRecord, &original.m_record);
  EXPECT_EQ(original.m_pointers.ContextRecord, &original.m_context);
  EXPECT_EQ(original.m_record.ExceptionRecord, nullptr);

  // A plain member-by-member copy would leave the pointers aimed at the original, which matters
  // because throwing and catching may copy the object.
  CStructuredException copy(original);
  EXPECT_EQ(copy.m_pointers.ExceptionRecord, &copy.m_record);
  EXPECT_EQ(copy.m_pointers.ContextRecord, &copy.m_context);
  EXPECT_EQ(copy.m_record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(copy.m_record.ExceptionInformation[1], 0x20u);
  EXPECT_EQ(copy.m_context.ContextFlags, 0x8000u);

  EXCEPTION_RECORD other = sampleRecord();
  // A different code beforehand makes the assignment visible in the check below.
  other.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
  CStructuredException assigned(other, context);
  assigned = original;
  EXPECT_EQ(assigned.m_pointers.ExceptionRecord, &assigned.m_record);
  EXPECT_EQ(assigned.m_record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
}

TEST(StructuredExceptionTest, TranslatorThrowsCopiesOfRecordAndContext) {
  EXCEPTION_RECORD record = sampleRecord();
  CONTEXT context = sampleContext();
  EXCEPTION_POINTERS pointers = {&record, &context};
  try {
    TranslateStructuredException(0, &pointers);
    FAIL() << "no exception";
  } catch (const CStructuredException& e) {
    // The exception must not refer to the caller's records, whose frame may be gone by the time it
    // is caught.
    EXPECT_NE(e.m_pointers.ExceptionRecord, &record);
    EXPECT_EQ(e.m_pointers.ExceptionRecord, &e.m_record);
    EXPECT_EQ(e.m_record.ExceptionAddress, record.ExceptionAddress);
    EXPECT_EQ(e.m_context.ContextFlags, context.ContextFlags);
  }
}

// A sink that keeps the last record it is offered.
class KeepingSink : public IExceptionSink {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the sink lives on the test's stack and must not be freed through
  // its references.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnException(IExceptionRecord* record) override {
    ++m_calls;
    // The new record is referenced before the old one is released, so being offered the same
    // record twice cannot free it in between.
    if (record) record->AddRef();
    if (m_kept) m_kept->Release();
    m_kept = record;
    return S_OK;
  }
  int m_calls = 0;
  IExceptionRecord* m_kept = nullptr;
};

// Puts a sink in place for the life of the scope.
class SinkInstalled {
 public:
  explicit SinkInstalled(IExceptionSink* sink) { g_exceptionSink = sink; }
  // Runs on every way out of the scope, so later reports cannot reach a sink that has left the
  // stack.
  ~SinkInstalled() { g_exceptionSink = nullptr; }
};

TEST(ReportStructuredExceptionTest, NullNoSinkAndSink) {
  // Holds only while the tests before this one leave no sink installed.
  EXPECT_EQ(g_exceptionSink.load(), nullptr);  // as loaded
  EXCEPTION_RECORD record = sampleRecord();
  CONTEXT context = sampleContext();
  EXCEPTION_POINTERS pointers = {&record, &context};

  // Without a sink the record is made and freed (the leak checker sees it).
  ReportStructuredException(NULL);
  ReportStructuredException(&pointers);

  KeepingSink sink;
  {
    SinkInstalled installed(&sink);
    ReportStructuredException(NULL);
    // A null report must stop before the sink is called.
    EXPECT_EQ(sink.m_calls, 0);
    ReportStructuredException(&pointers);
  }
  // The sink is no longer installed here, so the kept record lives on through the reference taken
  // in OnException().
  ASSERT_EQ(sink.m_calls, 1);
  ASSERT_NE(sink.m_kept, nullptr);
  EXCEPTION_POINTERS* kept = sink.m_kept->GetExceptionPointers();
  ASSERT_NE(kept, nullptr);
  // The record must hold copies, since the reporter's own structures need not last as long as the
  // sink's reference.
  EXPECT_NE(kept->ExceptionRecord, &record);
  EXPECT_NE(kept->ContextRecord, &context);
  EXPECT_EQ(kept->ExceptionRecord->ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(kept->ExceptionRecord->ExceptionInformation[1], 0x20u);
  EXPECT_EQ(kept->ContextRecord->ContextFlags, 0x8000u);

  void* unknown = nullptr;
  EXPECT_EQ(sink.m_kept->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_NE(unknown, nullptr);
  // Counts of 1 and then 0 show that the reporter gave up its own reference, leaving just these
  // two.
  EXPECT_EQ(sink.m_kept->Release(), 1u);  // the QueryInterface reference
  EXPECT_EQ(sink.m_kept->Release(), 0u);  // the sink's own: freed
}

TEST(WideToAnsiTest, ConvertsToTheAnsiCodePage) {
  struct Case {
    const wchar_t* wide;
    std::string ansi;
  };
  // The euro sign becomes the byte 0x80, and characters outside the code page become a question
  // mark. The split literal keeps the 5 from being read as part of the hex escape. A null pointer
  // gives an empty string.
  const Case cases[] = {
      {L"", ""},
      {NULL, ""},
      {L"AACSplitter", "AACSplitter"},
      {L"Caf\u00e9 \u00c0", "Caf\xe9 \xc0"},
      {L"\u20ac5", "\x80" "5"},
      {L"a\u4e2db", "a?b"},
      {L"\u0416", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(wideToAnsi(c.wide), c.ansi);
}

// Sees the count its destructor is called with.
class Small : public tessal::CUnknown {
 public:
  explicit Small(LONG* countInDestructor) : m_countInDestructor(countInDestructor) {}
  ~Small() override { *m_countInDestructor = m_cRef; }
  // Points outside the object, so the value can still be read after the object is deleted.
  LONG* m_countInDestructor;
};

TEST(TessalUnknownTest, ReleaseAtOneDestroysAndQueryGivesOnlyIUnknown) {
  LONG countInDestructor = -1;
  Small* object = new Small(&countInDestructor);
  // The count starts at 0, so the creator has to take the first reference itself.
  EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(object->NonDelegatingAddRef(), 2u);

  // Starts non-null to show that a failed query clears the output.
  void* ppv = reinterpret_cast<void*>(1);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(object->NonDelegatingQueryInterface(other, &ppv), E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, NULL), E_POINTER);
  // A successful query adds a reference, taking the count from 2 to 3, so the AddRef() that
  // follows returns 4.
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, &ppv), S_OK);
  ASSERT_NE(ppv, nullptr);
  IUnknown* unknown = static_cast<IUnknown*>(ppv);
  EXPECT_EQ(unknown->AddRef(), 4u);  // through the non-delegating slots
  EXPECT_EQ(unknown->Release(), 3u);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(object->NonDelegatingRelease(), 1u);
  EXPECT_EQ(countInDestructor, -1);
  // The last release returns 0, yet the destructor saw 1: the object is destroyed while its count
  // still stands at one.
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(countInDestructor, 1);
}

}  // namespace
