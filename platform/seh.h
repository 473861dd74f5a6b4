// The per-thread structured-exception translator: a hardware fault on a
// thread with a translator set is handed to it, and the translator throws.
// A Windows build with the system compiler takes this from <eh.h>.
#pragma once

#include "platform/win32.h"

#ifdef _MSC_VER
#include <eh.h>
#else

typedef void(__cdecl* _se_translator_function)(unsigned int code,
                                               EXCEPTION_POINTERS* pointers);

// Sets the calling thread's translator (NULL for none) and returns the one
// that was set before. Other threads are not affected.
//
// On this platform a synchronous SIGSEGV, SIGBUS, SIGFPE or SIGILL raised on
// a thread with a translator becomes a call of the translator with the
// matching Windows exception code, the faulting address and the registers
// of the fault. The translator is called from the signal handler and throws
// from it; as the whole build uses -fnon-call-exceptions, the exception
// unwinds through the faulting frame. On any other thread, or for a signal
// sent by kill or raise, the signal keeps its earlier handler or its default
// action.
//
// GCC's Windows target does not build its exceptions on structured
// exceptions; there a vectored handler of the module sends a processor
// fault raised in the module's own code on a thread with a translator to
// the translator, which throws. A stack overflow, a fault in another module
// and an exception raised by RaiseException keep their usual course.
_se_translator_function __cdecl _set_se_translator(
    _se_translator_function translator);

#endif  // _MSC_VER
