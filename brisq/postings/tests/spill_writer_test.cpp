/*
 * Checks write_spill_segment against a segment rebuilt on its own from an ordered map. That
 * segment is a count word, then for each hash in ascending order the hash, the list length and the
 * sorted ids, plus the byte offset and record count where each merge range begins. Each case is
 * spilled on 1, 2 and 8 threads and must give the same bytes and ranges, leaving every table
 * empty. A second test spills into /dev/full to check that the failure carries ENOSPC and its
 * system text.
 */
#include "brisq/postings/spill_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brisq/testing/index_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

// (hash, doc id) in insertion order.
using Inserts = std::vector<std::pair<uint32_t, uint32_t>>;
// Sixteen tables, chosen by the top four hash bits: 0x0FFFFFFF lands in table 0 and 0x10000000 in
// table 1.
constexpr unsigned kShardBits = 4;

// The tables of a map of 16 shards, as a spill takes them.
std::vector<PostingTable> tables_of(const Inserts& inserts) {
  std::vector<PostingTable> tables(size_t{1} << kShardBits);
  for (auto [hash, id] : inserts) tables[hash >> (32 - kShardBits)].add(hash, id);
  return tables;
}

// The segment file and merge ranges expected for `inserts`, built from a plain map.
struct Expected {
  explicit Expected(const Inserts& inserts) {
    std::map<uint32_t, std::vector<uint32_t>> lists;
    for (auto [hash, id] : inserts) lists[hash].push_back(id);
    std::vector<uint32_t> words = {static_cast<uint32_t>(lists.size())};
    uint32_t records = 0;
    // Opens every range up to and including `range` that is not open yet, each at the current byte
    // offset and record count, so a range with no hashes gets the same entry as the range after
    // it.
    auto start_ranges_through = [&](size_t range) {
      while (ranges.offsets.size() <= range) {
        // The offset counts bytes, and the count word comes first, so the first range starts at 4.
        ranges.offsets.push_back(words.size() * 4);
        ranges.records.push_back(records);
      }
    };
    for (auto& [hash, ids] : lists) {
      start_ranges_through(merge_range_of(hash));
      std::sort(ids.begin(), ids.end());
      words.push_back(hash);
      words.push_back(static_cast<uint32_t>(ids.size()));
      words.insert(words.end(), ids.begin(), ids.end());
      ++records;
    }
    // Passing kMergeRanges adds one entry past the last range, holding the total byte length and
    // record count.
    start_ranges_through(kMergeRanges);
    // The bytes are the words in host byte order.
    bytes.assign(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  }

  std::string bytes;
  SegmentRanges ranges;
};

// `count` random ids for hashes first_hash + k * step, k below `hashes`.
Inserts random_inserts(size_t count, uint32_t first_hash, uint32_t step, uint32_t hashes) {
  // Seeding with `count` makes each call repeatable: the same count always gives the same inserts.
  std::mt19937 random(count);
  Inserts inserts;
  for (size_t i = 0; i < count; ++i) {
    // Ids stay below 5000, so large counts repeat the same id under one hash.
    inserts.emplace_back(first_hash + static_cast<uint32_t>(random() % hashes) * step,
                         static_cast<uint32_t>(random() % 5000));
  }
  return inserts;
}

TEST(SpillWriter, EveryThreadCountWritesTheSameSegment) {
  struct Case {
    const char* what;
    Inserts inserts;
  } cases[] = {
      {"one entry", {{7, 1}}},
      {"lists needing a sort", {{7, 9}, {3, 4}, {7, 2}, {7, 5}, {3, 1}, {3, 8}}},
      {"hashes on shard and range borders",
       {{0x0FFFFFFF, 1},
        {0x10000000, 1},
        {0, 2},
        {0xFFFFFFFF, 2},
        {0x003FFFFF, 3},
        {0x00400000, 3},
        {0xEFFFFFFF, 4},
        {0xF0000000, 4},
        {0x7FFFFFFF, 5},
        {0x80000000, 5}}},
      {"only the first and last shards", {{0x0000ABCD, 3}, {0xFFFF0000, 1}, {0xFFFF0000, 0}}},
      {"only a middle shard", {{0x50000001, 6}, {0x5FFFFFFF, 6}, {0x50000001, 2}}},
      {"every shard", random_inserts(50'000, 0, 0x10001, 0xFFFF)},
      // More than a write buffer in one run, and one record longer than one.
      {"a large shard", random_inserts(120'000, 0x30000000, 1, 0x0FFFFFFF)},
      {"a long list", random_inserts(300'000, 0xC0000000, 1, 3)},
  };
  for (const Case& c : cases) {
    Expected expected(c.inserts);
    for (unsigned threads : {1u, 2u, 8u}) {
      platform::testing::TempDir temp;
      std::filesystem::path path = temp / "segment_00000000.bin";
      std::vector<PostingTable> tables = tables_of(c.inserts);
      // The file name is resolved inside the held temp directory.
      auto ranges = write_spill_segment(temp.held(), path.filename(), tables, threads);
      ASSERT_TRUE(ranges.has_value()) << c.what << ": " << ranges.error().text();
      EXPECT_TRUE(testing::read_bytes(path) == expected.bytes) << c.what << ", " << threads;
      EXPECT_EQ(ranges->offsets, expected.ranges.offsets) << c.what << ", " << threads;
      EXPECT_EQ(ranges->records, expected.ranges.records) << c.what << ", " << threads;
      // A spill takes the entries out of the tables it is given.
      for (const PostingTable& table : tables) EXPECT_TRUE(table.empty()) << c.what;
    }
  }
}

TEST(SpillWriter, AFailedWriteEndsTheSpillWithTheSystemError) {
  Inserts inserts = random_inserts(300'000, 0, 0x10001, 0xFFFF);
  for (unsigned threads : {1u, 2u, 8u}) {
    // Every write to the full device fails, from the first chunk on. Named itself: a spill
    // file is never opened through a link.
    auto dev = platform::HeldDir::open("/dev");
    ASSERT_TRUE(dev);
    std::vector<PostingTable> tables = tables_of(inserts);
    auto ranges = write_spill_segment(*dev, "full", tables, threads);
    ASSERT_FALSE(ranges.has_value()) << threads;
    EXPECT_EQ(ranges.error().os_code(), ENOSPC) << threads;
    EXPECT_EQ(ranges.error().text(), platform::os_error_text(ENOSPC)) << threads;
  }
}

}  // namespace
}  // namespace brisq
