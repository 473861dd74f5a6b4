// One container over the fuzzer's bytes, driven as its splitter drives it
// but without a graph or threads: open, getTracks, prepareSeeking, a
// bounded read from the start, then seeks to times the input chooses, each
// with a bounded read. What the container hands out is checked on the way:
// every byte of a media type's format block and of a packet's payload is
// read (so the sanitizers see a size that overstates its block), a wave
// format's cbSize must fit its block, and the container must give back
// every reference it took on the reader.
//
//   AK_CONTAINER_FUZZER(CAACContainer, akfuzz::ByteStream::kRequired)
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/container_input.h"
#include "framework/media_container.h"

namespace akfuzz {

// Whether the format's splitter refuses a source without ISourceByteStream
// (the header's kNoByteStream bit is honoured only where it does not).
enum class ByteStream { kRequired, kOptional };

using MakeContainer = CMediaContainer* (*)(const ContainerInput& input);

template <class C>
CMediaContainer* makeContainer(const ContainerInput& input) {
  return new C(input);
}

// Runs one input (header and file, see input_layout.h); always 0.
int fuzzContainer(const uint8_t* data, size_t size, ByteStream byteStream, MakeContainer make);

// The stream time a seek selector stands for: 0 to 200 are that many
// two-hundredths of the duration (of 10 s when it is unknown); the rest
// are the edges: -1, the largest and smallest times, the end and around
// it, a second past it, a thousand hours, and small times.
REFERENCE_TIME seekTime(uint8_t selector, REFERENCE_TIME duration);

// Stops the process with a message: a fault the sanitizers cannot see.
[[noreturn]] void fault(const char* what);

// Reads every byte of the media types' format blocks and checks that a
// wave format's extra bytes fit.
void checkMediaType(const AM_MEDIA_TYPE& type);

}  // namespace akfuzz

#define AK_CONTAINER_FUZZER(Container, byteStream)                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {          \
    return akfuzz::fuzzContainer(data, size, byteStream, &akfuzz::makeContainer<Container>); \
  }
