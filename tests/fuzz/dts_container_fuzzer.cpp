// Fuzzes the DTS/AC-3/IEC 61937 container over an in-memory reader.
#include "splitters/dts/dts_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CDtsContainer, akfuzz::ByteStream::kOptional)
