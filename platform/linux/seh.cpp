// Structured-exception translation on Linux: hardware-fault signals become
// calls of the faulting thread's translator.
#include "platform/seh.h"

#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <mutex>

namespace {

constexpr DWORD kArrayBoundsExceeded = 0xC000008Cu;
// CONTEXT_AMD64 | CONTEXT_CONTROL | CONTEXT_INTEGER: what the signal context
// gives.
constexpr DWORD kContextFlags = 0x00100003u;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Initial-exec: read in the signal handler, where a lazily allocated
// thread-local block must not be touched.
__attribute__((tls_model("initial-exec"))) thread_local _se_translator_function
    t_translator = nullptr;

std::once_flag g_installOnce;
struct sigaction g_previous[NSIG];

// The access kind of a fault: 0 read, 1 write, 8 instruction fetch.
ULONG_PTR accessKind(const ucontext_t* uc) {
#if defined(__x86_64__)
  greg_t err = uc->uc_mcontext.gregs[REG_ERR];
#elif defined(__i386__)
  greg_t err = uc->uc_mcontext.gregs[REG_ERR];
#else
  (void)uc;
  long err = 0;
#endif
  if (err & 0x10) return 8;
  return (err & 0x2) ? 1 : 0;
}

void fillContext(const ucontext_t* uc, CONTEXT* context) {
  std::memset(context, 0, sizeof(*context));
  context->ContextFlags = kContextFlags;
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  context->Rax = r[REG_RAX];
  context->Rbx = r[REG_RBX];
  context->Rcx = r[REG_RCX];
  context->Rdx = r[REG_RDX];
  context->Rsi = r[REG_RSI];
  context->Rdi = r[REG_RDI];
  context->Rbp = r[REG_RBP];
  context->Rsp = r[REG_RSP];
  context->R8 = r[REG_R8];
  context->R9 = r[REG_R9];
  context->R10 = r[REG_R10];
  context->R11 = r[REG_R11];
  context->R12 = r[REG_R12];
  context->R13 = r[REG_R13];
  context->R14 = r[REG_R14];
  context->R15 = r[REG_R15];
  context->Rip = r[REG_RIP];
  context->EFlags = r[REG_EFL];
#elif defined(__i386__)
  const greg_t* r = uc->uc_mcontext.gregs;
  context->Rax = static_cast<DWORD>(r[REG_EAX]);
  context->Rbx = static_cast<DWORD>(r[REG_EBX]);
  context->Rcx = static_cast<DWORD>(r[REG_ECX]);
  context->Rdx = static_cast<DWORD>(r[REG_EDX]);
  context->Rsi = static_cast<DWORD>(r[REG_ESI]);
  context->Rdi = static_cast<DWORD>(r[REG_EDI]);
  context->Rbp = static_cast<DWORD>(r[REG_EBP]);
  context->Rsp = static_cast<DWORD>(r[REG_ESP]);
  context->Rip = static_cast<DWORD>(r[REG_EIP]);
  context->EFlags = static_cast<DWORD>(r[REG_EFL]);
#else
  (void)uc;
#endif
}

PVOID faultingInstruction(const siginfo_t* info, const CONTEXT& context) {
#if defined(__x86_64__) || defined(__i386__)
  (void)info;
  return reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Rip));
#else
  (void)context;
  return info->si_addr;
#endif
}

DWORD fpeCode(int siCode) {
  switch (siCode) {
    case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
    case FPE_FLTSUB: return kArrayBoundsExceeded;
    default: return EXCEPTION_FLT_INVALID_OPERATION;
  }
}

// The Windows form of the fault: code, address and parameters.
void fillRecord(int sig, const siginfo_t* info, const ucontext_t* uc,
                const CONTEXT& context, EXCEPTION_RECORD* record) {
  std::memset(record, 0, sizeof(*record));
  record->ExceptionAddress = faultingInstruction(info, context);
  const ULONG_PTR dataAddress = reinterpret_cast<ULONG_PTR>(info->si_addr);
  switch (sig) {
    case SIGSEGV:
      record->ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      record->NumberParameters = 2;
      record->ExceptionInformation[0] = accessKind(uc);
      record->ExceptionInformation[1] = dataAddress;
      break;
    case SIGBUS:
      if (info->si_code == BUS_ADRALN) {
        record->ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
      } else {
        // A mapped page that cannot be read in, as past the end of a file.
        record->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
        record->NumberParameters = 3;
        record->ExceptionInformation[0] = accessKind(uc);
        record->ExceptionInformation[1] = dataAddress;
      }
      break;
    case SIGFPE:
      record->ExceptionCode = fpeCode(info->si_code);
      break;
    default:  // SIGILL
      record->ExceptionCode =
          (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
              ? EXCEPTION_PRIV_INSTRUCTION
              : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
  }
}

// Whatever was in place before us decides: an earlier handler (a
// sanitizer's, say) is called; without one the default action is restored
// and the faulting instruction, run again on return, ends the process.
void passOn(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& previous = g_previous[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, uc);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof(byDefault));
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  // A signal sent by another process does not come back on its own.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void onFaultSignal(int sig, siginfo_t* info, void* uc) {
  _se_translator_function translator = t_translator;
  // si_code > 0: raised by the processor, not sent by kill or raise.
  if (translator && info && info->si_code > 0) {
    const ucontext_t* context = static_cast<const ucontext_t*>(uc);
    CONTEXT registers;
    EXCEPTION_RECORD record;
    fillContext(context, &registers);
    fillRecord(sig, info, context, registers, &record);
    EXCEPTION_POINTERS pointers = {&record, &registers};
    // Installed with SA_NODEFER and an empty mask, so leaving the handler by
    // an exception leaves the thread's signal mask as it was.
    translator(record.ExceptionCode, &pointers);
  }
  passOn(sig, info, uc);
}

void installHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = onFaultSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &action, &g_previous[sig]);
}

}  // namespace

_se_translator_function __cdecl _set_se_translator(
    _se_translator_function translator) {
  if (translator) std::call_once(g_installOnce, installHandlers);
  _se_translator_function previous = t_translator;
  t_translator = translator;
  return previous;
}
