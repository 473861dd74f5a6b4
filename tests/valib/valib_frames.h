// Hand-made AC-3, E-AC-3, DTS and IEC 61937 frames for the kit's suites:
// valid headers in front of a payload pattern that holds no sync word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace valibtest {

typedef std::vector<uint8_t> Bytes;

// An AC-3 frame of `bytes` bytes (what fscod and frmsizecod say).
Bytes ac3Frame(int fscod, int frmsizecod, int acmod, bool lfe, int bsid = 8);
// An E-AC-3 frame of `words` 16-bit words.
Bytes eac3Frame(int words, int fscod, int numblkscod, int acmod, bool lfe, int strmtyp = 0,
                int substreamid = 0);
// A DTS core frame of `bytes` bytes in 16-bit big-endian words.
Bytes dtsFrame(int bytes, int blocks, int amode, int sfreq, int lff);

enum class Form { kBe16, kLe16, kBe14, kLe14 };
// A 16-bit big-endian DTS stream repacked into `form` (14-bit words carry
// the data bits MSB first, sign-extended; the last word is padded).
Bytes toForm(const Bytes& be, Form form);

// An IEC 61937 burst of `period` bytes: the preambles (Pd = `pd`, or the
// payload's bits when -1), the payload given in big-endian order, zero
// stuffing; little-endian words when `little`.
Bytes spdifBurst(int type, const Bytes& payload, size_t period, bool little, long pd = -1);

// `count` bytes of a pattern without any sync word.
Bytes pattern(size_t count, unsigned seed = 0);

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace valibtest

namespace valibtest {

// The frames of a DTS stream in 16-bit big-endian words, by their FSIZE.
std::vector<Bytes> splitDtsFrames(const Bytes& stream);

// The frame with `index` in two payload bytes behind any header, so that
// frames can be told apart.
Bytes numbered(Bytes frame, unsigned index);
// The index numbered() wrote.
unsigned frameIndex(const Bytes& frame);

}  // namespace valibtest
