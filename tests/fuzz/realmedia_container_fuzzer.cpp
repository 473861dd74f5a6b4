// Fuzzes the RealMedia container over an in-memory reader.
#include "splitters/realmedia/realmedia_container.h"
#include "tests/fuzz/container_fuzz.h"

AK_CONTAINER_FUZZER(CRealMediaContainer, akfuzz::ByteStream::kRequired)
