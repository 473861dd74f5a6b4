// Enlarging the buffers of a committed allocator while samples flow: the
// one helper of the splitter's output pins and the decoders.
#pragma once

#include "platform/dshow/strmif.h"

// When the samples held downstream must be called back before the buffers
// change: a flush of the downstream pin returns them.
enum class RegrowFlush {
  // When the allocator has more than one buffer.
  kWhenSeveralBuffers,
  // When it has one buffer or more.
  kWhenAnyBuffer,
};

// Gives `allocator` buffers of `bytes` each, keeping its other properties:
// flushes `downstream` (BeginFlush then EndFlush) as `flush` says, decommits,
// sets the properties and commits again. `actual` (may be NULL) receives
// what the allocator granted, which may be less than was asked. The first
// failure is returned; VFW_E_NOT_CONNECTED when a flush is needed and
// `downstream` is NULL.
HRESULT regrowAllocator(IMemAllocator* allocator, IPin* downstream, LONG bytes, RegrowFlush flush,
                        ALLOCATOR_PROPERTIES* actual);
