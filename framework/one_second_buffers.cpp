// One second of PCM per output buffer.
#include "framework/one_second_buffers.h"

#include <algorithm>
#include <cstring>

#include "platform/com_ptr.h"
#include "platform/dshow/mmreg.h"

// Sizes a decoder's output buffers from its PCM format: it checks the connection, computes the
// bytes in one second, and then negotiates with the allocator.
HRESULT decideOneSecondBuffers(CBaseInputPin* input, const CMediaType& output, LONG count,
                               IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties,
                               LONG minimumBytes) {
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  {
    CComPtr<IMemAllocator> inputAllocator;
    // Only the allocator's existence matters; the reference is dropped when this scope ends.
    if (FAILED(input->GetAllocator(&inputAllocator)) || !inputAllocator) return E_UNEXPECTED;
  }
  if (!allocator || !properties) return E_POINTER;
  if (!output.Format() || output.FormatLength() < sizeof(WAVEFORMATEX)) return E_FAIL;
  WAVEFORMATEX format;
  std::memcpy(&format, output.Format(), sizeof(format));
  // Depths of 1 to 7 bits give 0 bytes and so fail the check below.
  const uint64_t sampleBytes = format.wBitsPerSample ? format.wBitsPerSample / 8 : 2;
  // 16-bit stereo at 44100 Hz gives 2 * 2 * 44100 = 176400 bytes. The 64-bit product cannot
  // overflow for any field values.
  const uint64_t second = sampleBytes * format.nChannels * format.nSamplesPerSec;
  if (second == 0 || second > kMaxOneSecondBytes) return E_FAIL;

  properties->cBuffers = count;
  properties->cbBuffer = std::max(static_cast<LONG>(second), minimumBytes);
  properties->cbAlign = 1;
  properties->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed yet grant less than was asked.
  if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer)
    return E_FAIL;
  return S_OK;
}
