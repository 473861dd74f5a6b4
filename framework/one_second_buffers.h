// DecideBufferSize of the decoders whose output buffers each hold one second
// of PCM (the ADPCM, DTS/AC-3 and WMA decoders).
#pragma once

#include "platform/baseclasses/streams.h"

// E_UNEXPECTED when `input` is not connected or gives no allocator. Asks
// `allocator` for `count` buffers of one second of `output`'s WAVEFORMATEX
// (bytes per sample from wBitsPerSample, 2 when that is 0, x channels x
// rate), alignment 1, prefix 0, writing the request into `properties`.
// E_FAIL when `output` has no WAVEFORMATEX or its second is empty or does
// not fit a buffer; a SetProperties failure is returned; fewer or smaller
// buffers than asked: E_FAIL; else S_OK.
HRESULT decideOneSecondBuffers(CBaseInputPin* input, const CMediaType& output, LONG count,
                               IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties);
