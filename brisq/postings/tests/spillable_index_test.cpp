/*
 * Tests SpillableIndex charging, spilling and failure. Each new hash is charged a fixed amount and
 * each further id a smaller one. Spilling writes one segment sorted by hash and then id, but only
 * once the charge has reached the limit. A failed spill is remembered and returned again by later
 * inserts and spills. The segment file naming is checked too.
 */
#include "brisq/postings/spillable_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brisq/postings/segment_file.hpp"
#include "brisq/testing/spillable_index_testing.hpp"

namespace brisq {
namespace {

using testing::IndexFixture;

TEST(SpillableIndex, ChargesSeventySixForANewHashThenZeroThirtyTwoAndFour) {
  IndexFixture fixture(SpillableIndex::kMinMemoryLimitBytes);
  // The first id of hash 42 costs 76, ids 1 to 3 cost nothing, id 4 costs 32 and ids 5 and 6 cost
  // 4 each: 76, 108, 112, 116.
  const uint64_t expected_after[] = {76, 76, 76, 76, 108, 112, 116};
  for (uint32_t id = 0; id < std::size(expected_after); ++id) {
    fixture.insert(id, {42});
    EXPECT_EQ(fixture.index.bytes_used(), expected_after[id]) << "after id " << id;
  }
  // One call over several hashes charges their sum: two new hashes and the eighth id.
  fixture.insert(100, {1, 42, 0xFFFFFFFF});
  // Hashes 1 and 0xFFFFFFFF are new (76 each), and hash 42 gets its eighth id (4).
  EXPECT_EQ(fixture.index.bytes_used(), 116u + 76 + 4 + 76);
}

TEST(SpillableIndex, SpillsOnceTheChargeReachesTheLimit) {
  struct Case {
    uint64_t limit;
    bool spills;
  } cases[] = {{77, false}, {76, true}, {1, true}};
  for (const Case& c : cases) {
    IndexFixture fixture(c.limit);
    fixture.insert(3, {10});
    ASSERT_TRUE(fixture.index.spill_to_segment().has_value());
    std::filesystem::path first = fixture.index.spill_dir() / "segment_00000000.bin";
    EXPECT_EQ(platform::exists(first), c.spills) << "limit " << c.limit;
    EXPECT_EQ(fixture.index.segments().size(), c.spills ? 1u : 0u);
    EXPECT_EQ(fixture.index.next_segment(), c.spills ? 1u : 0u);
    // A spill drops the charge to zero, and an unspilled index keeps it.
    EXPECT_EQ(fixture.index.bytes_used(), c.spills ? 0u : 76u);
  }
}

TEST(SpillableIndex, SpillOfAnEmptyMapWritesNothing) {
  // Even with a limit of 0 an index with no postings writes no file and keeps segment number 0.
  IndexFixture fixture(0);
  ASSERT_TRUE(fixture.index.spill_to_segment().has_value());
  EXPECT_EQ(fixture.index.next_segment(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(fixture.index.spill_dir()));
}

TEST(SpillableIndex, SegmentBytesAreSortedByHashThenId) {
  using Bytes = std::vector<uint32_t>;
  struct Case {
    std::vector<std::pair<uint32_t, Bytes>> inserts;  // doc id, hashes
    Bytes words;                                      // the file as little-endian words
  } cases[] = {
      // hash 7 with [9, 2, 5] and hash 3 with [4]: 36 bytes.
      {{{9, {7}}, {4, {3}}, {2, {7}}, {5, {7}}}, {2, 3, 1, 4, 7, 3, 2, 5, 9}},
      // Hashes of different shards still come out ascending.
      {{{1, {0xF0000000}}, {2, {5, 0x80000000}}, {0, {0xF0000000}}},
       {3, 5, 1, 2, 0x80000000, 1, 2, 0xF0000000, 2, 0, 1}},
  };
  // One table (0 bits) or sixteen (4 bits) must give the same bytes.
  for (unsigned shard_bits : {0u, 4u}) {
    for (const Case& c : cases) {
      // A limit of 1 makes any insert reach it, so the spill always writes.
      IndexFixture fixture(1, shard_bits);
      for (const auto& [id, hashes] : c.inserts) fixture.insert(id, hashes);
      ASSERT_TRUE(fixture.index.spill_to_segment().has_value());
      std::string expected(reinterpret_cast<const char*>(c.words.data()), c.words.size() * 4);
      EXPECT_EQ(testing::read_bytes(fixture.index.spill_dir() / "segment_00000000.bin"), expected)
          << "shard bits " << shard_bits;
    }
  }
}

TEST(SpillableIndex, AFailedSpillIsKeptAndStopsLaterWork) {
  IndexFixture fixture(1);
  fixture.insert(0, {1, 2});
  // The spill directory vanishing makes the segment file impossible to create.
  std::filesystem::path dir = fixture.index.spill_dir();
  std::filesystem::remove_all(dir);
  std::string expected = "failed to create spill file: " + (dir / "segment_00000000.bin").string();

  auto spilled = fixture.index.spill_to_segment();
  ASSERT_FALSE(spilled.has_value());
  EXPECT_EQ(spilled.error().text(), expected);
  EXPECT_EQ(spilled.error().os_code(), ENOENT);

  auto inserted = fixture.index.insert_postings(1, std::vector<uint32_t>{3});
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().text(), expected);
  // The refused insert is not charged.
  EXPECT_EQ(fixture.index.bytes_used(), 0u);
  auto again = fixture.index.spill_to_segment();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), expected);
}

TEST(SegmentFile, NamesArePaddedToEightDigits) {
  struct Case {
    uint64_t number;
    const char* name;
  } cases[] = {{0, "segment_00000000.bin"},
               {12, "segment_00000012.bin"},
               {123456789, "segment_123456789.bin"}};
  // Numbers are padded to at least eight digits; a wider number is written whole.
  for (const Case& c : cases) EXPECT_EQ(segment_file_name(c.number), c.name);
}

}  // namespace
}  // namespace brisq
