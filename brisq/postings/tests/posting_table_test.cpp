#include <gtest/gtest.h>

#include <map>
#include <random>
#include <span>
#include <vector>

#include "brisq/postings/spillable_index_table.hpp"

namespace brisq {
namespace {

using Lists = std::map<uint32_t, std::vector<uint32_t>>;

// Fills a table from a reference of lists (ids added round-robin over the hashes,
// so lists grow interleaved), checking every charge on the way.
void fill(PostingTable& table, const Lists& lists) {
  size_t longest = 0;
  for (const auto& [hash, ids] : lists) longest = std::max(longest, ids.size());
  for (size_t k = 0; k < longest; ++k) {
    for (const auto& [hash, ids] : lists) {
      if (k >= ids.size()) continue;
      ASSERT_EQ(table.add(hash, ids[k]), posting_cost(static_cast<uint32_t>(k)))
          << "hash " << hash << " id " << k;
    }
  }
}

// The sorted entries as a reference; the slots keep their ids in insertion order.
Lists read_sorted(SortedPostings& sorted) {
  Lists out;
  uint32_t previous = 0;
  std::vector<uint32_t> scratch;
  for (PostingSlot& entry : sorted.entries()) {
    if (!out.empty()) {
      EXPECT_LT(previous, entry.hash);
    }
    previous = entry.hash;
    std::span<const uint32_t> ids = entry.ids(scratch);
    out[entry.hash].assign(ids.begin(), ids.end());
  }
  return out;
}

TEST(PostingTable, ListsKeepTheirIdsAcrossInlineHeapAndPackedGrowth) {
  // Lengths around the two inline ids, the first heap room of four, the doublings, and
  // the packing past sixteen ids.
  Lists lists;
  uint32_t hash = 0;
  for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 18u, 33u, 1000u, 20000u}) {
    std::vector<uint32_t>& ids = lists[hash++ * 0x01000193u];
    for (uint32_t i = 0; i < length; ++i) ids.push_back(length * 7919u - i * 3);  // descending
  }
  // Packed lists with ids far apart and out of order: every difference size, both signs.
  std::vector<uint32_t>& far = lists[hash++ * 0x01000193u];
  far = {5, 0xFFFFFFFF, 0, 0x80000000, 0x7FFFFFFF, 1, 0xFFFFFFFE, 127, 128, 16383, 16384};
  for (uint32_t i = 0; i < 40; ++i)
    far.push_back((i * 2654435761u) ^ (i % 3 == 0 ? 0 : 0xF0000000));
  std::vector<uint32_t>& ascending = lists[hash++ * 0x01000193u];
  for (uint32_t i = 0; i < 5000; ++i) ascending.push_back(i * (i % 7 + 1));
  PostingTable table;
  fill(table, lists);
  EXPECT_EQ(table.size(), lists.size());
  SortedPostings sorted = table.into_sorted();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(read_sorted(sorted), lists);

  // Taken out as DocIdLists, the ids stay the same and in the same order.
  for (PostingSlot& entry : sorted.entries()) {
    uint32_t hash_before = entry.hash;
    DocIdList taken = entry.take_ids();
    EXPECT_EQ(entry.hash, hash_before) << "a taken entry keeps its hash";
    EXPECT_TRUE(entry.empty());
    const std::vector<uint32_t>& expected = lists[entry.hash];
    EXPECT_EQ(std::vector<uint32_t>(taken.begin(), taken.end()), expected);
    EXPECT_EQ(taken.on_heap(), expected.size() > DocIdList::kInline);
    taken.push_back(1);  // an adopted list grows like any other
    EXPECT_EQ(taken.size(), expected.size() + 1);
  }
}

TEST(PostingTable, IntoSortedOrdersAnyHashes) {
  std::mt19937 random(7);
  struct Case {
    const char* what;
    std::vector<uint32_t> hashes;
  } cases[] = {
      {"empty", {}},
      {"hash 0 and the largest", {0xFFFFFFFF, 0, 0x80000000}},
      {"one top half-word", {}},
      {"spread", {}},
      {"one shard's range", {}},
  };
  for (uint32_t i = 0; i < 5000; ++i) cases[2].hashes.push_back(0xABCD0000 | (i * 13 % 65536));
  for (uint32_t i = 0; i < 100000; ++i) cases[3].hashes.push_back(random());
  for (uint32_t i = 0; i < 20000; ++i) cases[4].hashes.push_back(0x30000000 | (random() >> 4));
  for (const Case& c : cases) {
    Lists lists;
    uint32_t id = 0;
    for (uint32_t hash : c.hashes) lists[hash].push_back(id++);
    PostingTable table;
    fill(table, lists);
    SortedPostings sorted = table.into_sorted();
    EXPECT_EQ(sorted.size(), lists.size()) << c.what;
    EXPECT_EQ(read_sorted(sorted), lists) << c.what;
  }
}

TEST(PostingTable, ASpilledArrayIsReusedZeroedAtItsFullSize) {
  SlotPool pool(1);
  PostingTable first(&pool);
  Lists lists;
  for (uint32_t hash = 1; hash <= 3000; ++hash)
    lists[hash * 2654435761u] = {hash, hash + 1, hash + 2};
  fill(first, lists);
  size_t reached = first.capacity();
  {
    SortedPostings sorted = first.into_sorted();
    EXPECT_EQ(read_sorted(sorted), lists);
  }  // written: the array goes back to the pool

  // The next table jumps to that size at its first growth; none of the old
  // entries shows through.
  PostingTable second(&pool);
  Lists fresh = {{5, {1}}, {lists.begin()->first, {9}}};
  fill(second, fresh);
  EXPECT_EQ(second.capacity(), reached);
  SortedPostings sorted = second.into_sorted();
  EXPECT_EQ(read_sorted(sorted), fresh);

  // A closed pool keeps nothing: a third table grows from the smallest size.
  sorted = SortedPostings();
  pool.close();
  PostingTable third(&pool);
  fill(third, fresh);
  EXPECT_LT(third.capacity(), reached);
}

}  // namespace
}  // namespace brisq
