// The buffers and tag lists the encoders share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoders/growing_buffer.h"
#include "encoders/partial_frame_buffer.h"
#include "encoders/tag_list.h"
#include "framework/wide_to_ansi.h"

namespace {

// The array exists from construction on, so m_data can be used before the first resize.
TEST(PartialFrameBuffer, StartsWithOneByteAndNothingHeld) {
  CPartialFrameBuffer buffer;
  EXPECT_EQ(buffer.m_capacity, 1);
  EXPECT_EQ(buffer.m_fill, 0);
  EXPECT_NE(buffer.m_data, nullptr);
}

TEST(PartialFrameBuffer, ResizeBelowOneIsRefusedAndKeepsTheArray) {
  CPartialFrameBuffer buffer;
  ASSERT_EQ(buffer.resize(4), 0);
  buffer.append(2, "ab");
  // Comparing the pointer as well as the sizes shows that a refused resize has not swapped the
  // array for another one.
  char* data = buffer.m_data;
  for (int bad : {0, -1, -4096}) {
    EXPECT_EQ(buffer.resize(bad), -1) << bad;
    EXPECT_EQ(buffer.m_data, data);
    EXPECT_EQ(buffer.m_capacity, 4);
    EXPECT_EQ(buffer.m_fill, 2);
  }
}

TEST(PartialFrameBuffer, ResizeToTheSameSizeKeepsTheHeldBytes) {
  CPartialFrameBuffer buffer;
  ASSERT_EQ(buffer.resize(6), 0);
  buffer.append(3, "xyz");
  // Asking for the present size again must not count as a fresh start: the three held bytes and
  // the fill stay.
  EXPECT_EQ(buffer.resize(6), 0);
  EXPECT_EQ(buffer.m_fill, 3);
  EXPECT_EQ(std::memcmp(buffer.m_data, "xyz", 3), 0);
}

TEST(PartialFrameBuffer, AppendFillsFromTheStartUpToTheFrame) {
  CPartialFrameBuffer buffer;
  ASSERT_EQ(buffer.resize(4), 0);
  buffer.append(1, "a");
  // An append of no bytes is allowed and moves nothing, so 4 - 1 = 3 bytes are still missing
  // afterwards.
  buffer.append(0, "");
  EXPECT_EQ(buffer.missing(), 3);
  // These bytes must land behind the "a" already held, which the comparison with "abcd" proves.
  buffer.append(3, "bcd");
  EXPECT_EQ(buffer.m_fill, 4);
  EXPECT_EQ(buffer.missing(), 0);
  EXPECT_EQ(std::memcmp(buffer.m_data, "abcd", 4), 0);
}

TEST(GrowingBuffer, GrowsOnlyAndNeverShrinks) {
  CGrowingBuffer<short int> buffer;
  EXPECT_EQ(buffer.m_data, nullptr);
  EXPECT_EQ(buffer.m_capacity, 0);
  ASSERT_TRUE(buffer.reserve(100));
  EXPECT_EQ(buffer.m_capacity, 100);
  short int* data = buffer.m_data;
  // Zero, negative and smaller requests succeed without touching the array, and so does one for
  // exactly the present capacity.
  for (int smaller : {0, -5, 1, 99, 100}) {
    ASSERT_TRUE(buffer.reserve(smaller));
    EXPECT_EQ(buffer.m_data, data) << smaller;
    EXPECT_EQ(buffer.m_capacity, 100) << smaller;
  }
  ASSERT_TRUE(buffer.reserve(101));
  // Growth goes to the size asked for, with no spare room added: 101 gives 101, not a doubled 200.
  EXPECT_EQ(buffer.m_capacity, 101);
}

// The narrow list of the MP3 encoder converts through the ANSI code page.
std::string ansi(const wchar_t* text) { return wideToAnsi(text); }

TEST(TagList, SetReplacesTheFirstPairOfTheNameInPlace) {
  CTagList tags(ansi);
  tags.set(L"Title", L"one");
  tags.set(L"Artist", L"someone");
  // The second set of the name changes the value at index 0 and leaves the order alone, so
  // "Artist" stays at index 1.
  tags.set(L"Title", L"two");
  ASSERT_EQ(tags.size(), 2);
  EXPECT_EQ(tags.getAt(0), CTagList::Pair("Title", "two"));
  EXPECT_EQ(tags.getAt(1), CTagList::Pair("Artist", "someone"));
}

TEST(TagList, NamesAreCaseSensitive) {
  CTagList tags(ansi);
  tags.set(L"Title", L"a");
  tags.set(L"TITLE", L"b");
  ASSERT_EQ(tags.size(), 2);
  EXPECT_EQ(tags.getAt(1), CTagList::Pair("TITLE", "b"));
}

TEST(TagList, NullTextCountsAsEmpty) {
  CTagList tags(ansi);
  tags.set(L"Album", nullptr);
  // A null name is stored as an empty name. It differs from "Album", so it becomes a second pair
  // instead of replacing the first.
  tags.set(nullptr, L"v");
  ASSERT_EQ(tags.size(), 2);
  EXPECT_EQ(tags.getAt(0), CTagList::Pair("Album", ""));
  EXPECT_EQ(tags.getAt(1), CTagList::Pair("", "v"));
}

TEST(TagList, OutOfRangeIndexesGiveEmptyPairsAndChangeNothing) {
  CTagList tags(ansi);
  tags.set(L"A", L"1");
  // With one pair in the list, 1 is the first index past the end.
  for (int i : {-1, 1, 1000}) EXPECT_EQ(tags.getAt(i), CTagList::Pair()) << i;
  // An index equal to the size does not append; setAt replaces existing pairs only.
  tags.setAt(1, L"B", L"2");
  tags.setAt(-1, L"B", L"2");
  ASSERT_EQ(tags.size(), 1);
  tags.setAt(0, L"C", L"3");
  EXPECT_EQ(tags.getAt(0), CTagList::Pair("C", "3"));
}

TEST(TagList, AppendAddsEvenWhenTheNameExists) {
  CTagList tags(ansi);
  // Unlike set, append does not look for the name, so both pairs stay and later calls can tell
  // them apart only by index.
  tags.append(L"A", L"1");
  tags.append(L"A", L"2");
  ASSERT_EQ(tags.size(), 2);
  tags.set(L"A", L"3");  // the first of the name
  EXPECT_EQ(tags.getAt(0).second, "3");
  EXPECT_EQ(tags.getAt(1).second, "2");
}

TEST(TagList, ConvertsThroughTheOwnersRule) {
  CTagList tags(ansi);
  // The text is converted on its way into the list, by the function given to the constructor, and
  // comes back as narrow bytes.
  tags.set(L"TIT2", L"caf\u00E9 \u20AC \u4E2D");
  // Windows-1252: e-acute and the euro sign have a byte, a CJK character none.
  EXPECT_EQ(tags.getAt(0).second, "caf\xE9 \x80 ?");
}

TEST(WideTagList, KeepsTheWideTextAsGiven) {
  CWideTagList tags;
  tags.set(L"Title", L"\u0142\u00E9");
  tags.set(L"title", nullptr);
  // "title" is a different name from "Title", so this call replaces the pair at index 0 and the
  // size stays 2, which makes index 2 out of range below.
  tags.set(L"Title", L"again");
  ASSERT_EQ(tags.size(), 2);
  EXPECT_EQ(tags.getAt(0), CWideTagList::Pair(L"Title", L"again"));
  EXPECT_EQ(tags.getAt(1), CWideTagList::Pair(L"title", L""));
  EXPECT_EQ(tags.getAt(2), CWideTagList::Pair());
}

}  // namespace
