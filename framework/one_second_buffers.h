// DecideBufferSize of the decoders whose output buffers each hold one second
// of PCM (the ADPCM, DTS/AC-3 and WMA decoders).
#pragma once

#include <cstdint>

#include "platform/baseclasses/streams.h"

// One second of eight channels of 32 bits at 384 kHz. The output format
// follows the input type, which comes from the file: a larger second is a
// damaged type's, refused before it is allocated `count` times over.
constexpr uint64_t kMaxOneSecondBytes = 8ull * 4 * 384000;

// E_UNEXPECTED when `input` is not connected or gives no allocator. Asks
// `allocator` for `count` buffers of one second of `output`'s WAVEFORMATEX
// (bytes per sample from wBitsPerSample, 2 when that is 0, x channels x
// rate), alignment 1, prefix 0, writing the request into `properties`.
// E_FAIL when `output` has no WAVEFORMATEX or its second is empty or
// larger than kMaxOneSecondBytes; a SetProperties failure is returned;
// fewer or smaller buffers than asked: E_FAIL; else S_OK. A buffer is at
// least `minimumBytes` long when one second is shorter.
HRESULT decideOneSecondBuffers(CBaseInputPin* input, const CMediaType& output, LONG count,
                               IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties,
                               LONG minimumBytes = 0);
