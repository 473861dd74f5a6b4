// Fuzzes the ASF container over an in-memory reader.
#include "splitters/asf/asf_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CAsfContainer, akfuzz::ByteStream::kOptional)
