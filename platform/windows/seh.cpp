// Structured-exception translation on Windows for GCC-built code, whose
// exceptions never pass through the C runtime's translator. One vectored
// handler per module takes a hardware fault raised in this module on a
// thread with a translator set, and sends the thread on to a routine that
// calls the translator as if from the faulting instruction; the translator
// throws and, as the whole build uses -fnon-call-exceptions, the exception
// unwinds through the faulting frame.
#include "platform/seh.h"

#include <new>

namespace {

// The translator of a thread and the fault it is being sent to.
struct ThreadState {
  _se_translator_function translator;
  EXCEPTION_RECORD record;
  CONTEXT context;
};

// Faults the processor raises. A stack overflow is left alone: its handler
// has no stack to run on.
bool isHardwareFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
      return true;
    default:
      return false;
  }
}

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers);

// The handler, the thread slot and the address range of this module, for
// the module's lifetime.
class Translation {
 public:
  Translation() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&onException), &module)) {
      const BYTE* base = reinterpret_cast<const BYTE*>(module);
      const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
      const IMAGE_NT_HEADERS* nt =
          reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
      m_begin = reinterpret_cast<ULONG_PTR>(base);
      m_end = m_begin + nt->OptionalHeader.SizeOfImage;
    }
    m_slot = TlsAlloc();
    if (m_slot != TLS_OUT_OF_INDEXES && m_end != 0)
      m_handler = AddVectoredExceptionHandler(1, onException);
  }
  ~Translation() {
    if (m_handler) RemoveVectoredExceptionHandler(m_handler);
    if (m_slot != TLS_OUT_OF_INDEXES) TlsFree(m_slot);
  }
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  bool working() const { return m_handler != nullptr; }
  bool inModule(PVOID address) const {
    ULONG_PTR a = reinterpret_cast<ULONG_PTR>(address);
    return a >= m_begin && a < m_end;
  }
  // TlsGetValue clears the thread's last error; the fault's code keeps it.
  ThreadState* state() const {
    DWORD lastError = GetLastError();
    ThreadState* s = static_cast<ThreadState*>(TlsGetValue(m_slot));
    SetLastError(lastError);
    return s;
  }
  void setState(ThreadState* s) const { TlsSetValue(m_slot, s); }

 private:
  ULONG_PTR m_begin = 0;
  ULONG_PTR m_end = 0;
  DWORD m_slot = TLS_OUT_OF_INDEXES;
  PVOID m_handler = nullptr;
};

// Made on the first translator set, gone when the module unloads.
Translation& translation() {
  static Translation t;
  return t;
}
// Read by the handler without the guard of translation(): set before the
// first translator is, and a fault without one is not ours.
Translation* g_translation = nullptr;

}  // namespace

// The fault's thread continues here, with the faulting instruction as its
// return address: calls the translator, which throws.
extern "C" __attribute__((used, noreturn, force_align_arg_pointer)) void __cdecl
akSehRaiseTranslated() {
  ThreadState* s = g_translation->state();
  EXCEPTION_RECORD record = s->record;
  CONTEXT context = s->context;
  EXCEPTION_POINTERS pointers = {&record, &context};
  s->translator(record.ExceptionCode, &pointers);
  // A translator that returns leaves the fault unhandled.
  RaiseException(record.ExceptionCode, EXCEPTION_NONCONTINUABLE, record.NumberParameters,
                 record.ExceptionInformation);
  __builtin_unreachable();
}

// Entered in place of the faulting instruction with that instruction's
// address plus one in ECX: pushes it as a return address (the unwinder looks
// up the address before a return address, here the faulting instruction)
// and jumps to akSehRaiseTranslated. ECX is free: no value lives in a
// call-clobbered register across a throwing instruction.
extern "C" void akSehRedirect();
__asm__(
    ".text\n"
    ".p2align 4\n"
    "_akSehRedirect:\n"
    "  pushl %ecx\n"
    "  jmp _akSehRaiseTranslated\n");

namespace {

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!isHardwareFault(record->ExceptionCode) ||
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) ||
      !g_translation->inModule(record->ExceptionAddress))
    return EXCEPTION_CONTINUE_SEARCH;
  ThreadState* s = g_translation->state();
  if (!s || !s->translator) return EXCEPTION_CONTINUE_SEARCH;
  s->record = *record;
  s->record.ExceptionRecord = nullptr;
  s->context = *pointers->ContextRecord;
  CONTEXT* context = pointers->ContextRecord;
  context->Ecx = context->Eip + 1;
  context->Eip = reinterpret_cast<DWORD>(&akSehRedirect);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

_se_translator_function __cdecl _set_se_translator(_se_translator_function translator) {
  Translation& t = translation();
  if (!t.working()) return nullptr;
  g_translation = &t;
  ThreadState* s = t.state();
  _se_translator_function previous = s ? s->translator : nullptr;
  if (translator) {
    if (!s) {
      s = new (std::nothrow) ThreadState();
      if (!s) return previous;
      t.setState(s);
    }
    s->translator = translator;
  } else if (s) {
    t.setState(nullptr);
    delete s;
  }
  return previous;
}
