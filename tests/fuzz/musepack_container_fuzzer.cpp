// Fuzzes the Musepack container over an in-memory reader.
#include "splitters/musepack/musepack_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CMusepackContainer, akfuzz::ByteStream::kOptional)
