// Worker threads that turn hardware faults into C++ exceptions, and the
// report of a caught fault.
#include "framework/structured_exception.h"

#include <new>

// Turns a hardware fault on a worker thread into a C++ exception and passes a caught one to a
// process-wide sink. CSETranslatedThread installs the translator as it starts, so a fault in a
// task throws a CStructuredException. The code that catches it hands its pointers to
// ReportStructuredException, which wraps them in a counted CExceptionRecord for the sink.
// Exception and record both hold copies, so neither depends on the stack that has been unwound.
std::atomic<IExceptionSink*> g_exceptionSink{nullptr};

namespace {

// The copies stand alone: a chained record lived in the frames the
// exception has left.
void copyRecords(const EXCEPTION_RECORD& record, const CONTEXT& context,
                 EXCEPTION_RECORD* recordCopy, CONTEXT* contextCopy,
                 EXCEPTION_POINTERS* pointers) {
  *recordCopy = record;
  recordCopy->ExceptionRecord = NULL;
  *contextCopy = context;
  pointers->ExceptionRecord = recordCopy;
  pointers->ContextRecord = contextCopy;
}

}  // namespace

CStructuredException::CStructuredException(const EXCEPTION_RECORD& record,
                                           const CONTEXT& context) {
  copyRecords(record, context, &m_record, &m_context, &m_pointers);
}

CStructuredException::CStructuredException(const CStructuredException& other)
    : std::exception(other) {
  // A plain member copy would leave m_pointers aimed into `other`, which may be gone by the time
  // the handler reads it.
  copyRecords(other.m_record, other.m_context, &m_record, &m_context,
              &m_pointers);
}

CStructuredException& CStructuredException::operator=(
    const CStructuredException& other) {
  std::exception::operator=(other);
  copyRecords(other.m_record, other.m_context, &m_record, &m_context,
              &m_pointers);
  return *this;
}

void __cdecl TranslateStructuredException(unsigned int,
                                          EXCEPTION_POINTERS* pointers) {
  throw CStructuredException(*pointers->ExceptionRecord,
                             *pointers->ContextRecord);
}

CSETranslatedThread::CSETranslatedThread(const char* name)
    : base::Thread(name), m_previousTranslator(NULL) {}

// Stopped here, while Init and CleanUp are still this class's.
CSETranslatedThread::~CSETranslatedThread() { Stop(); }

void CSETranslatedThread::Init() {
  // The translator is a per-thread setting, so it must be set on the new thread itself and not in
  // the constructor.
  m_previousTranslator = _set_se_translator(TranslateStructuredException);
}

void CSETranslatedThread::CleanUp() {
  _set_se_translator(m_previousTranslator);
}

CExceptionRecord::CExceptionRecord(const EXCEPTION_RECORD& record,
                                   const CONTEXT& context) {
  copyRecords(record, context, &m_record, &m_context, &m_pointers);
}

STDMETHODIMP_(EXCEPTION_POINTERS*) CExceptionRecord::GetExceptionPointers() {
  return &m_pointers;
}

void ReportStructuredException(EXCEPTION_POINTERS* pointers) {
  if (!pointers || !pointers->ExceptionRecord || !pointers->ContextRecord)
    return;
  // If memory runs out, the sink is still called, with a NULL record.
  CExceptionRecord* record = new (std::nothrow)
      CExceptionRecord(*pointers->ExceptionRecord, *pointers->ContextRecord);
  IExceptionRecord* held = record;
  // The count starts at 0. Without this reference, a sink's own AddRef and Release would delete
  // the record during the call.
  if (held) held->AddRef();
  IExceptionSink* sink = g_exceptionSink.load(std::memory_order_acquire);
  if (sink) sink->OnException(held);
  if (held) held->Release();
}
