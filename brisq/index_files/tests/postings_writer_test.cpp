/*
 * Tests write_posting_records, which drains a PostingStream on a given number of encoder threads.
 * It hands record bytes to a write callback and table runs of hashes, sizes and byte counts to a
 * keep callback, then returns a summary of count and total. write_all captures both callbacks and
 * the summary into a Written. SpilledMap builds the same spilled index every time, so a segment
 * merge on many threads can be compared byte for byte with one thread over an in-memory stream of
 * the expected lists. Other tests check that a truncated segment or a failing callback ends the
 * write with that error.
 */
#include "brisq/index_files/postings_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "brisq/testing/spillable_index_testing.hpp"

namespace brisq {
namespace {

// What one write produced: every byte in order, plus the summary.
struct Written {
  std::string bytes;
  // The summary's runs joined, and its totals.
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> sizes;
  uint64_t run_bytes = 0;
  uint64_t count = 0;
  uint64_t total = 0;
  // Set when the write fails; the counts then stay zero.
  std::string error;
};

Written write_all(PostingStream& postings, unsigned threads) {
  Written out;
  auto keep_run = [&](const TableRun& run) {
    out.hashes.insert(out.hashes.end(), run.hashes.begin(), run.hashes.end());
    out.sizes.insert(out.sizes.end(), run.sizes.begin(), run.sizes.end());
    out.run_bytes += run.bytes;
    // Both callbacks always succeed here, so the write only stops on its own errors.
    return platform::Status{};
  };
  auto summary = write_posting_records(
      postings, threads,
      [&](std::string_view bytes) {
        out.bytes.append(bytes);
        return platform::Status{};
      },
      keep_run);
  if (!summary) {
    out.error = summary.error().text();
    return out;
  }
  out.count = summary->count;
  out.total = summary->total;
  return out;
}

// A map that spills several times, with hashes on and around the merge's range
// borders and ids that reach one hash from several segments and from memory.
struct SpilledMap {
  SpilledMap() : fixture(1) {
    // A fixed seed makes every SpilledMap identical, so several maps can each be consumed by a
    // merge and still agree with one oracle.
    std::mt19937 random(7);
    std::vector<uint32_t> edges = {0,          1,          0x003FFFFF, 0x00400000, 0x7FFFFFFF,
                                   0x80000000, 0xFFBFFFFF, 0xFFC00000, 0xFFFFFFFF};
    for (uint32_t doc = 0; doc < 300; ++doc) {
      // Document doc takes the first doc % 9 edge hashes, so the edges are spread over 0 to 8 per
      // document.
      std::set<uint32_t> hashes(edges.begin(), edges.begin() + doc % edges.size());
      // Multiples of 858993 below 5000 × 858993 stay under 2^32 and spread across the whole 32-bit
      // range; the set drops repeats.
      for (int i = 0; i < 40; ++i) hashes.insert(random() % 5000 * 858993);
      fixture.insert(doc, std::vector<uint32_t>(hashes.begin(), hashes.end()));
      for (uint32_t hash : hashes) expected[hash].push_back(doc);
      // Spills after documents 69, 139, 209 and 279, giving four segments, while documents 280 to
      // 299 stay in memory.
      if (doc % 70 == 69) {
        EXPECT_TRUE(fixture.index.spill_to_segment().has_value());
      }
    }
  }

  // The std::map keeps hashes ascending, so the lists come out in hash order.
  testing::Lists expected_lists() const { return {expected.begin(), expected.end()}; }

  testing::IndexFixture fixture;
  std::map<uint32_t, std::vector<uint32_t>> expected;
};

TEST(PostingsWriter, PartsOnManyThreadsWriteTheBytesOfOneThread) {
  SpilledMap oracle_map;
  // The oracle encodes the expected lists directly on one thread, without any segments.
  Written oracle = write_all(*testing::stream(oracle_map.expected_lists()), 1);
  ASSERT_EQ(oracle.error, "");
  ASSERT_GE(oracle_map.fixture.index.segments().size(), 4u);

  for (unsigned threads : {1u, 2u, 8u}) {
    SpilledMap map;
    // The merger takes the map's index, so each thread count needs its own SpilledMap.
    auto merger = into_segment_merger(map.fixture.index);
    ASSERT_TRUE(merger.has_value());
    Written written = write_all(**merger, threads);
    EXPECT_EQ(written.error, "") << threads << " threads";
    EXPECT_EQ(written.bytes, oracle.bytes) << threads << " threads";
    EXPECT_EQ(written.hashes, oracle.hashes) << threads << " threads";
    EXPECT_EQ(written.sizes, oracle.sizes) << threads << " threads";
    // One record per hash, and both the summary total and the runs' byte sum equal the length of
    // the written bytes.
    EXPECT_EQ(written.count, oracle.hashes.size()) << threads << " threads";
    EXPECT_EQ(written.total, oracle.bytes.size()) << threads << " threads";
    EXPECT_EQ(written.run_bytes, oracle.bytes.size()) << threads << " threads";
  }
}

TEST(PostingsWriter, AnUnreadableSegmentFailsTheWriteOnEveryRoad) {
  for (unsigned threads : {1u, 8u}) {
    SpilledMap map;
    // Taken before the merger exists, which takes over the index.
    std::filesystem::path segment = map.fixture.index.spill_dir() / "segment_00000001.bin";
    auto merger = into_segment_merger(map.fixture.index);
    ASSERT_TRUE(merger.has_value());
    // Cut the file in the middle, after the merge has checked its first record.
    std::filesystem::resize_file(segment, std::filesystem::file_size(segment) / 2);
    Written written = write_all(**merger, threads);
    // Both the single-thread and the many-thread path must report the same error text.
    EXPECT_EQ(written.error, "unexpected end of segment file") << threads << " threads";
  }
}

TEST(PostingsWriter, AFailedWriteOrTableRunStopsTheEncoders) {
  // Which call fails: the third write of records, or the third table run kept.
  for (bool table_fails : {false, true}) {
    SpilledMap map;
    auto merger = into_segment_merger(map.fixture.index);
    ASSERT_TRUE(merger.has_value());
    int writes = 0, runs = 0;
    auto third = [](int& calls) {
      // Fails only the third call and succeeds on every call before and after it.
      if (++calls == 3) return platform::Status(platform::fail("disk full"));
      return platform::Status{};
    };
    auto summary = write_posting_records(
        **merger, 8,
        [&](std::string_view bytes) {
          // Empty writes do not count toward the third call, and when a table run is set to fail,
          // every write succeeds.
          if (bytes.empty() || table_fails) return platform::Status{};
          return third(writes);
        },
        [&](const TableRun&) { return table_fails ? third(runs) : platform::Status{}; });
    // The error from either callback must become the result of the whole write.
    ASSERT_FALSE(summary.has_value()) << table_fails;
    EXPECT_EQ(summary.error().text(), "disk full");
  }
}

}  // namespace
}  // namespace brisq
