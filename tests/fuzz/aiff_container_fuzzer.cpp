// Fuzzes the AIFF/AIFC/.snd container over an in-memory reader.
#include "splitters/aiff/aiff_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CAiffContainer, akfuzz::ByteStream::kOptional)
