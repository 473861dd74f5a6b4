// Media type comparison, including blocks that peers can hand in malformed.
#include <gtest/gtest.h>

#include "tests/dshow/test_types.h"

namespace {

// Checks CMediaType equality and partial matching with tables of type pairs. Both tests build a
// type whose cbFormat is set while pbFormat is null, and expect comparisons that involve the
// format to fail without reading the missing block. The length must return to zero before that
// type is destroyed.
TEST(MediaType, EqualityComparesGuidsAndFormatBlocks) {
  const CMediaType pcm = pcmType();
  // A peer's type: a format length without a format block.
  CMediaType blockless;
  blockless.majortype = pcm.majortype;
  blockless.subtype = pcm.subtype;
  blockless.formattype = pcm.formattype;
  blockless.cbFormat = pcm.cbFormat;  // pbFormat stays NULL

  CMediaType otherRate = pcmType();
  // The block length stays the same, so only comparing the contents can tell the two types apart.
  reinterpret_cast<WAVEFORMATEX*>(otherRate.Format())->nSamplesPerSec = 48000;

  struct Case {
    const char* what;
    const CMediaType* a;
    const CMediaType* b;
    bool equal;
  } cases[] = {
      {"same", &pcm, &pcm, true},
      {"copy", &pcm, new CMediaType(pcm), true},
      {"one format byte differs", &pcm, &otherRate, false},
      {"other subtype", &pcm, new CMediaType(tagType(0x00FF)), false},
      {"length without a block", &pcm, &blockless, false},
      {"both without a block", &blockless, &blockless, false},
  };
  // Each pair is tried in both directions and through both operators. A type with a length but no
  // block is unequal even to itself.
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, *c.a == *c.b) << c.what;
    EXPECT_EQ(c.equal, *c.b == *c.a) << c.what;
    EXPECT_NE(c.equal, *c.a != *c.b) << c.what;
  }
  // Entries 1 and 3 own heap copies; reordering the table means changing these indexes.
  delete cases[1].b;
  delete cases[3].b;
  blockless.cbFormat = 0;  // nothing for the destructor to free
}

// The partial type decides what is compared: fields it leaves unset match anything, so the missing
// block matters only when the partial type names a format.
TEST(MediaType, PartialMatchWithBlocksPeersCanHandInMalformed) {
  const CMediaType pcm = pcmType();
  CMediaType blockless;
  blockless.majortype = pcm.majortype;
  blockless.subtype = pcm.subtype;
  blockless.formattype = pcm.formattype;
  blockless.cbFormat = pcm.cbFormat;  // pbFormat stays NULL
  CMediaType audioOnly(&MEDIATYPE_Audio);
  CMediaType otherSubtype = tagType(0x00FF);

  struct Case {
    const char* what;
    const CMediaType* type;
    const CMediaType* partial;
    bool matches;
  } cases[] = {
      {"major type only", &pcm, &audioOnly, true},
      {"whole type", &pcm, &pcm, true},
      {"other subtype", &otherSubtype, &pcm, false},
      {"partial with a length but no block", &pcm, &blockless, false},
      {"candidate with a length but no block", &blockless, &pcm, false},
      {"candidate without a block, partial without format", &blockless,
       &audioOnly, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matches, c.type->MatchesPartial(c.partial) != FALSE) << c.what;
  blockless.cbFormat = 0;  // nothing for the destructor to free
}

}  // namespace
