// Fuzzes the AAC (ADTS) container over an in-memory reader.
#include "splitters/aac/aac_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CAACContainer, akfuzz::ByteStream::kRequired)
