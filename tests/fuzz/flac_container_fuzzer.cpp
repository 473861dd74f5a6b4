// Fuzzes the native FLAC container over an in-memory reader.
#include "splitters/flac/flac_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CFlacContainer, akfuzz::ByteStream::kRequired)
