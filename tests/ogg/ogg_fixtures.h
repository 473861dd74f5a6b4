// Real Ogg Vorbis files made by the tools at test time (oggenc, vorbiscomment,
// ffmpeg, oggz-chop, cat and head), each cached, and oggdec's decode of them
// in WAVE channel order.
#pragma once

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/pcm.h"

namespace oggtest {

// The signal of `seconds` of `channels` at `rate`.
aktest::Signal signal(int channels, int rate, double seconds);
// oggenc's file of the signal at `quality` (-1 to 10) with a fixed serial.
std::string encoded(const aktest::Signal& signal, int quality = 3, int serial = 1111);
// The file with a comment header above 64 KiB.
std::string withBigComment(const std::string& file);
// Theora video and Vorbis audio from ffmpeg.
std::string audioVideo();
// The files one after the other: a chained file.
std::string chained(const std::string& first, const std::string& second);
// The first two thirds of the file: it ends inside a page.
std::string cutInsideAPage(const std::string& file);
// Seconds 2 to 6 by oggz-chop: a sequence gap after the headers and a
// first granule position far from 0.
std::string withSequenceGap(const std::string& file);
// The file behind a Skeleton stream.
std::string withSkeleton(const std::string& file);

// oggdec's 16-bit decode; for more than two channels its raw output,
// whose Vorbis order is put in WAVE order by the tone each channel carries
// (`tones` of the signal; its own WAVE writer misplaces 6 channels).
bool oggdecPcm(const std::string& file, const aktest::Signal& tones, aktest::Pcm* pcm);

}  // namespace oggtest
