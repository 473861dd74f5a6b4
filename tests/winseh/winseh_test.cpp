// The Windows fault translation translates only hardware faults raised in
// this module on a thread with a translator: every other fault ends the
// process with its exception code, as without a translator.
#include <gtest/gtest.h>

#include <functional>

#include "framework/structured_exception.h"
#include "platform/win32.h"

namespace {

__attribute__((noinline)) void writeAt(uintptr_t address) {
  *reinterpret_cast<volatile int*>(address) = 1;
}
__attribute__((noinline)) int divide(int a, int b) {
  volatile int x = a, y = b;
  volatile int quotient = x / y;
  return quotient;
}
volatile bool g_deeper = true;
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return g_deeper ? recurse(depth + 1) + frame[0] : 0;
}

// A fault in the C runtime's DLL, outside this module.
void faultInSystemDll() {
  typedef void* (__cdecl * MemsetFn)(void*, int, size_t);
  MemsetFn systemMemset = reinterpret_cast<MemsetFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "memset")));
  if (systemMemset) systemMemset(nullptr, 0, 64);
}

void __cdecl returningTranslator(unsigned int, EXCEPTION_POINTERS*) {}

// How a test child ends when its fault did not end it.
constexpr UINT kTranslated = 2;  // caught as an exception after all
constexpr UINT kSurvived = 3;    // the process went on

// Runs the fault as a task on a worker thread, translating or plain.
void runOn(bool translated, std::function<void()> fault) {
  struct Task {
    std::function<void()> fault;
    void run() {
      try {
        fault();
      } catch (...) {
        ExitProcess(kTranslated);
      }
    }
  } task{fault};
  CSETranslatedThread translating("translating");
  base::Thread plain("plain");
  translating.Start();
  plain.Start();
  base::Thread& target = translated ? translating : plain;
  target.message_loop()->PostTask(NewRunnableMethod(&task, &Task::run));
  target.Stop();
  ExitProcess(kSurvived);
}

struct DeathCase {
  const char* name;
  std::function<void()> run;
  DWORD code;
};

TEST(UntranslatedFaultDeathTest, EndTheProcessWithTheirCode) {
  // The system may show no fault dialog to a test child.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const DeathCase cases[] = {
      {"access violation on a plain thread",
       [] { runOn(false, [] { writeAt(0); }); }, EXCEPTION_ACCESS_VIOLATION},
      {"division by zero on a plain thread",
       [] { runOn(false, [] { divide(1, 0); }); }, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {"fault in a system DLL on a translating thread",
       [] { runOn(true, faultInSystemDll); }, EXCEPTION_ACCESS_VIOLATION},
      {"raised exception on a translating thread",
       [] {
         runOn(true, [] { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); });
       },
       EXCEPTION_ACCESS_VIOLATION},
      {"translator that returns",
       [] {
         _set_se_translator(returningTranslator);
         writeAt(0);
         ExitProcess(kSurvived);
       },
       EXCEPTION_ACCESS_VIOLATION},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(static_cast<int>(c.code)), "");
  }
}

// The overflow has no stack left for a handler. Windows ends the process
// with EXCEPTION_STACK_OVERFLOW; Wine may end the faulting thread alone.
TEST(UntranslatedFaultDeathTest, StackOverflowIsNotTranslated) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  EXPECT_EXIT(runOn(true, [] { recurse(0); }),
              [](int status) { return status != static_cast<int>(kTranslated); }, "");
}

}  // namespace
