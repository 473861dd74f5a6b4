// Allocator regrowth.
#include "framework/allocator_regrowth.h"

#include "platform/dshow/vfwmsgs.h"

// Changes the buffer size of an allocator in use by reading its properties, calling samples back
// with a downstream flush where needed, then decommitting, setting and committing. The order
// matters: an allocator refuses new properties while it is committed or has buffers outstanding.
HRESULT regrowAllocator(IMemAllocator* allocator, IPin* downstream, LONG bytes, RegrowFlush flush,
                        ALLOCATOR_PROPERTIES* actual) {
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES properties = {};
  HRESULT hr = allocator->GetProperties(&properties);
  if (FAILED(hr)) return hr;
  // Two buffers cause a flush under either rule, a single one only under kWhenAnyBuffer.
  const LONG flushAbove = flush == RegrowFlush::kWhenSeveralBuffers ? 1 : 0;
  if (properties.cBuffers > flushAbove) {
    if (!downstream) return VFW_E_NOT_CONNECTED;
    hr = downstream->BeginFlush();
    if (FAILED(hr)) return hr;
    hr = downstream->EndFlush();
    if (FAILED(hr)) return hr;
  }
  hr = allocator->Decommit();
  if (FAILED(hr)) return hr;
  properties.cbBuffer = bytes;
  ALLOCATOR_PROPERTIES granted = {};
  hr = allocator->SetProperties(&properties, &granted);
  if (FAILED(hr)) return hr;
  if (actual) *actual = granted;
  return allocator->Commit();
}
