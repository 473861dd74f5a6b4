// Fuzzes the Ogg container over an in-memory reader.
#include "splitters/ogg/ogg_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(COggContainer, akfuzz::ByteStream::kOptional)
