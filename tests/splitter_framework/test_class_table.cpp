// The class table of the suites that link the framework directly: only the
// scripted splitter.
#include "platform/baseclasses/combase.h"
#include "scripted_container.h"

namespace {
CUnknown* CALLBACK createScriptedSplitter(LPUNKNOWN, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new scripted::CScriptedSplitter(std::make_shared<scripted::Script>());
}
}  // namespace

CFactoryTemplate ClassFactoryTable[] = {
    {L"ScriptedSplitter", &scripted::CLSID_ScriptedSplitter,
     createScriptedSplitter, nullptr, nullptr},
};
const int ClassFactoryTableCount = 1;
