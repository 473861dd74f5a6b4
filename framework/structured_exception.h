// Worker threads that turn hardware faults into C++ exceptions, the
// exception they throw, and the report of a caught fault to the process's
// exception sink.
#pragma once

#include <atomic>
#include <exception>

#include "framework/tessal_unknown.h"
#include "platform/base/thread.h"
#include "platform/com.h"
#include "platform/seh.h"

// Thrown in place of a structured exception. m_pointers points at this
// object's own m_record and m_context, also in a copy.
class CStructuredException : public std::exception {
 public:
  CStructuredException(const EXCEPTION_RECORD& record, const CONTEXT& context);
  CStructuredException(const CStructuredException& other);
  CStructuredException& operator=(const CStructuredException& other);

  EXCEPTION_RECORD m_record;
  CONTEXT m_context;
  EXCEPTION_POINTERS m_pointers;
};

// The translator of a CSETranslatedThread: throws a CStructuredException
// with copies of the record and the context.
void __cdecl TranslateStructuredException(unsigned int code,
                                          EXCEPTION_POINTERS* pointers);

// A thread of the kit whose tasks run with TranslateStructuredException in
// force: a fault in a task throws, so the task can catch it and end.
class CSETranslatedThread : public base::Thread {
 public:
  explicit CSETranslatedThread(const char* name);
  ~CSETranslatedThread() override;

 protected:
  // On the thread, before its loop: installs the translator.
  void Init() override;
  // On the thread, after its loop: puts back the earlier translator.
  void CleanUp() override;

  _se_translator_function m_previousTranslator;
};

// One caught structured exception (no IID; never queried for).
struct IExceptionRecord : public IUnknown {
  STDMETHOD_(EXCEPTION_POINTERS*, GetExceptionPointers)() PURE;
};

// A receiver of exception reports; a sink that keeps a record adds its own
// reference. The result of OnException is ignored.
struct IExceptionSink : public IUnknown {
  STDMETHOD(OnException)(IExceptionRecord* record) PURE;
};

// The process-wide sink, NULL at load; nothing in the server sets it. It is
// read without a lock from every worker thread.
extern std::atomic<IExceptionSink*> g_exceptionSink;

class CExceptionRecord : public tessal::CUnknown, public IExceptionRecord {
 public:
  CExceptionRecord(const EXCEPTION_RECORD& record, const CONTEXT& context);

  DECLARE_TESSAL_IUNKNOWN
  STDMETHODIMP_(EXCEPTION_POINTERS*) GetExceptionPointers() override;

  EXCEPTION_RECORD m_record;
  CONTEXT m_context;
  EXCEPTION_POINTERS m_pointers;
};

// Offers a caught fault to g_exceptionSink as a CExceptionRecord; does
// nothing for NULL.
void ReportStructuredException(EXCEPTION_POINTERS* pointers);
