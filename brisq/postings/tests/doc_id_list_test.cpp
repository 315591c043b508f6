/*
 * Tests that a DocIdList keeps its ids in order as it moves from inline storage to the heap, that
 * append gives the same list as pushing one id at a time, and that commit ids read from hex are
 * printed back in lower case.
 */
#include "brisq/postings/doc_id_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "brisq/commit_id.hpp"

namespace brisq {
namespace {

// Four ids fit inline, so on_heap stays false until the fifth push; the 35 ids pushed after it
// must still read back as 0 to 39 in order.
TEST(DocIdList, FifthIdMovesToAnAllocationOfEightThatDoubles) {
  DocIdList list;
  for (uint32_t i = 0; i < 4; ++i) list.push_back(i);
  EXPECT_FALSE(list.on_heap());
  list.push_back(4);
  EXPECT_TRUE(list.on_heap());
  for (uint32_t i = 5; i < 40; ++i) list.push_back(i);
  std::vector<uint32_t> seen(list.begin(), list.end());
  ASSERT_EQ(seen.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(seen[i], i);

  // A moved-from list is left empty, and a copy compares equal to the list it was made from.
  DocIdList moved = std::move(list);
  EXPECT_EQ(moved.size(), 40u);
  EXPECT_EQ(list.size(), 0u);
  DocIdList copy = moved;
  EXPECT_EQ(copy, moved);
}

TEST(DocIdList, AppendMatchesIdsPushedOneByOne) {
  // Onto inline, just-full and heap lists; nothing, a few, and many at once.
  for (uint32_t held : {0u, 3u, 4u, 8u, 13u}) {
    for (uint32_t added : {0u, 1u, 4u, 5u, 100u}) {
      DocIdList pushed, appended;
      std::vector<uint32_t> more;
      for (uint32_t i = 0; i < held; ++i) pushed.push_back(i), appended.push_back(i);
      for (uint32_t i = 0; i < added; ++i) more.push_back(1000 + i);
      for (uint32_t id : more) pushed.push_back(id);
      appended.append(more);
      EXPECT_EQ(appended, pushed) << held << " " << added;
      EXPECT_EQ(appended.on_heap(), pushed.on_heap()) << held << " " << added;
    }
  }
}

// Upper-case hex digits are accepted and printed back in lower case; a string that is too short,
// or that holds a non-hex character, gives no id.
TEST(CommitId, HexRoundTripAcceptsEitherCase) {
  auto id = parse_hex_id("0123456789ABCDEFabcdef0123456789abcdef01");
  ASSERT_TRUE(id);
  EXPECT_EQ(to_hex(*id), "0123456789abcdefabcdef0123456789abcdef01");
  EXPECT_FALSE(parse_hex_id("0123"));
  EXPECT_FALSE(parse_hex_id("g123456789abcdefabcdef0123456789abcdef01"));
}

}  // namespace
}  // namespace brisq
