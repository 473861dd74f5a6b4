// Fuzzes the APE container over an in-memory reader.
#include "splitters/ape/ape_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CApeContainer, akfuzz::ByteStream::kRequired)
