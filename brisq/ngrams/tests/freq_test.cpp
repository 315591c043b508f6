/*
 * Checks the ranked bigram list and the two rank tables built from it. The list keeps pinned pairs
 * at fixed ranks. The full table gives every 16-bit pair value its own rank. The tiny table does
 * the same for ASCII pairs packed into 14 bits.
 */
#include "brisq/ngrams/freq.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace brisq {
namespace {

// Puts the first byte in the low 8 bits and the second in the high 8; "in" gives 0x69 | 0x6E << 8
// = 0x6E69.
uint16_t value_of(std::string_view pair) {
  return static_cast<uint16_t>(static_cast<unsigned char>(pair[0]) |
                               static_cast<unsigned char>(pair[1]) << 8);
}

bool is_ascii(uint16_t value) {
  // The mask 0x8080 tests the top bit of both bytes at once; a pair counts as ASCII only when
  // neither is set.
  return (value & 0x8080) == 0;
}

// Rows whose rank the n-gram worked examples and the rest of the system rely on.
struct PinnedRow {
  size_t rank;
  std::string_view pair;
};
const PinnedRow kPinnedRows[] = {
    {0, "  "},    {1, "\n "},   {2, "in"},    {3, "er"},       {4, "on"},        {5, "\t\t"},
    {6, "re"},    {7, "e "},    {8, ", "},    {9, ";\n"},      {10, "te"},       {11, "at"},
    {12, "\n\t"}, {13, "st"},   {14, "nt"},   {15, "ti"},      {24, "de"},       {26, "ar"},
    {27, "= "},   {29, " ="},   {137, "fo"},  {186, "ab"},     {214, " 1"},      {215, "oo"},
    {256, "ba"},  {503, "x "},  {539, "r)"},  {918, "(b"},     {961, "1;"},      {1429, "o("},
    {1530, "cd"}, {1583, "aa"}, {1723, "bc"}, {1351, " \xD0"}, {26499, "(\x12"},
};

TEST(RankedBigramList, KeepsThePinnedRows) {
  const auto list = ranked_bigram_list();
  for (const auto& [rank, pair] : kPinnedRows) EXPECT_EQ(list[rank], value_of(pair)) << rank;
}

TEST(RankedBigramList, HoldsDistinctPairsInTheFixedComposition) {
  const auto list = ranked_bigram_list();
  EXPECT_EQ(std::set<uint16_t>(list.begin(), list.end()).size(), kRankedBigramCount);
  EXPECT_EQ(std::count_if(list.begin(), list.end(), is_ascii), 10'518);
  // The first pair with a byte of 0x80 or more is the pinned one at 1351.
  const auto first_high = std::find_if_not(list.begin(), list.end(), is_ascii);
  EXPECT_EQ(first_high - list.begin(), 1351);
}

TEST(BigramRankTable, IsAPermutationFollowingTheList) {
  const auto& table = bigram_rank_table();
  std::vector<bool> seen(65'536);
  for (uint16_t rank : table) {
    ASSERT_FALSE(seen[rank]) << rank;
    seen[rank] = true;
  }
  const auto list = ranked_bigram_list();
  // Each listed pair must map back to its own position, so list and table agree in both
  // directions.
  for (size_t rank = 0; rank < list.size(); ++rank) ASSERT_EQ(table[list[rank]], rank);
  // Unlisted pairs follow in bigram-value order.
  EXPECT_EQ(table[0x0000], 26'500);
  EXPECT_EQ(table[0xFFFF], 65'535);
  uint32_t previous = 0;
  for (uint32_t value = 0; value < 65'536; ++value) {
    if (table[value] < kRankedBigramCount) continue;
    EXPECT_GT(table[value], previous);
    previous = table[value];
  }
}

TEST(TinyBigramRankTable, ListedAsciiPairsKeepTheirRankAndTheRestFollow) {
  const auto& tiny = tiny_bigram_rank_table();
  const auto& full = bigram_rank_table();
  size_t listed = 0;
  uint32_t next = kRankedBigramCount;
  for (uint32_t b1 = 0; b1 < 128; ++b1) {
    for (uint32_t b0 = 0; b0 < 128; ++b0) {
      // The tiny index packs the second byte by 7 bits, so it runs from 0 to 16383 in the same
      // order as these loops, b1 outer and b0 inner; unlisted pairs therefore take consecutive
      // ranks.
      const uint16_t rank = tiny[b0 | (b1 << 7)];
      if (full[b0 | (b1 << 8)] < kRankedBigramCount) {
        EXPECT_EQ(rank, full[b0 | (b1 << 8)]);
        ++listed;
      } else {
        EXPECT_EQ(rank, next++);
      }
    }
  }
  EXPECT_EQ(listed, 10'518u);
  // 128 × 128 = 16384 ASCII pairs less 10518 listed leaves 5866 unlisted, so ranks end at 32366
  // only when the first unlisted rank is 26500, the rank the full table gives pair 0x0000.
  EXPECT_EQ(next, 32'366u);
}

}  // namespace
}  // namespace brisq
