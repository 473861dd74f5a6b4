// Fuzzes the MP4/QuickTime container over an in-memory reader.
#include "splitters/quicktime/quicktime_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CQuickTimeContainer, akfuzz::ByteStream::kOptional)
