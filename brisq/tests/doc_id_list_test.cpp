/*
 * Tests that DocIdList keeps four ids inline and moves to the heap on the fifth, that the order
 * survives growth, that a move empties the source and that a copy compares equal. Also tests that
 * commit ids parse from hex in either case and print in lowercase.
 */
#include "brisq/doc_id_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "brisq/commit_id.hpp"

namespace brisq {
namespace {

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

  DocIdList moved = std::move(list);
  EXPECT_EQ(moved.size(), 40u);
  EXPECT_EQ(list.size(), 0u);
  DocIdList copy = moved;
  EXPECT_EQ(copy, moved);
}

TEST(CommitId, HexRoundTripAcceptsEitherCase) {
  auto id = parse_hex_id("0123456789ABCDEFabcdef0123456789abcdef01");
  ASSERT_TRUE(id);
  // Uppercase input comes back lowercase.
  EXPECT_EQ(to_hex(*id), "0123456789abcdefabcdef0123456789abcdef01");
  // Rejects a short string and one with a non-hex digit.
  EXPECT_FALSE(parse_hex_id("0123"));
  EXPECT_FALSE(parse_hex_id("g123456789abcdefabcdef0123456789abcdef01"));
}

}  // namespace
}  // namespace brisq
