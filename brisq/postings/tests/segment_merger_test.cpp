/*
 * Tests the merger built from a spillable index: for each hash, it unites the document ids from
 * every spilled segment and from the map still in memory. Results are checked against sorted lists
 * with duplicate ids removed. The tests also check how many parts the merger runs at once under a
 * memory limit. A truncated segment or an earlier failed spill must end the merge with an error,
 * and the spill directory must be removed, either on reset or when construction fails.
 */
#include "brisq/postings/segment_merger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brisq/testing/spillable_index_testing.hpp"

namespace brisq {
namespace {

using testing::IndexFixture;
using testing::Postings;

// A fixture whose limit of 1 lets every explicit spill write a segment.
struct Spiller : IndexFixture {
  Spiller() : IndexFixture(1) {}
  // Each spill writes the map held in memory to the next numbered segment file:
  // segment_00000000.bin first, then segment_00000001.bin.
  void spill() { ASSERT_TRUE(index.spill_to_segment().has_value()); }
};

TEST(SegmentMerger, NoSegmentsAndAnEmptyMapYieldNothing) {
  Spiller fixture;
  // The path is read before the merger takes the index. The directory must outlive the merger's
  // construction, even when nothing was spilled, and be gone after reset.
  std::filesystem::path dir = fixture.index.spill_dir();
  auto merger = into_segment_merger(fixture.index);
  ASSERT_TRUE(merger.has_value());
  EXPECT_TRUE(testing::drain(**merger).empty());
  EXPECT_FALSE((*merger)->next().has_value()) << "the end stays the end";
  EXPECT_TRUE(platform::exists(dir));
  merger->reset();
  EXPECT_FALSE(platform::exists(dir));
}

TEST(SegmentMerger, UnitesEachHashOverSegmentsAndTheInMemoryRest) {
  Spiller fixture;
  // Hash 40: [2, 9] in segment 0, [5] in segment 1, [8, 1] in memory. Id 9
  // reaches hash 41 twice (segment 0 and memory) and comes out once.
  fixture.insert(2, {40});
  fixture.insert(9, {40, 41});
  fixture.insert(3, {0xFFFFFFF0});
  fixture.spill();
  fixture.insert(5, {7, 40});
  fixture.spill();
  fixture.insert(8, {40});
  fixture.insert(1, {0, 40});
  fixture.insert(9, {41});
  auto merger = into_segment_merger(fixture.index);
  ASSERT_TRUE(merger.has_value());
  std::string error;
  Postings merged = testing::drain(**merger, &error);
  EXPECT_EQ(error, "");
  // Hash 0xFFFFFFF0 is only in segment 0, hash 7 only in segment 1 and hash 0 only in memory; each
  // keeps its one id.
  Postings expected = {{0, {1}}, {7, {5}}, {40, {1, 2, 5, 8, 9}}, {41, {9}}, {0xFFFFFFF0, {3}}};
  EXPECT_EQ(merged, expected);
}

TEST(SegmentMerger, RunsFewerPartsAtOnceUnderASmallLimit) {
  struct Case {
    uint64_t limit;
    unsigned parts;
  } cases[] = {{1, 2}, {uint64_t{64} << 20, 4}, {uint64_t{512} << 20, 32}};
  for (const Case& c : cases) {
    IndexFixture fixture(c.limit);
    auto merger = into_segment_merger(fixture.index);
    ASSERT_TRUE(merger.has_value());
    EXPECT_EQ((*merger)->parts_at_once(), c.parts) << c.limit;
  }
}

TEST(SegmentMerger, ATruncatedSegmentIsAnErrorAndTheDirectoryGoes) {
  struct Case {
    const char* what;
    uintmax_t keep_bytes;            // of segment 0, which holds hashes 1, 2 and 3
    std::string construction_error;  // empty: the merger is built
    Postings before_error;
  } cases[] = {
      {"first record missing", 4, "unexpected end of segment file", {}},
      // The read of hash 3 fails while hash 2 is gathered, so hash 2 is dropped.
      {"third record missing", 4 + 12 + 12, "", {{1, {0}}}},
  };
  for (const Case& c : cases) {
    Spiller fixture;
    fixture.insert(0, {1, 2, 3});
    fixture.spill();
    fixture.insert(1, {2});
    std::filesystem::path dir = fixture.index.spill_dir();
    // Truncating after the merger's spill directory is known: keep_bytes of 4 + 12 + 12 keeps the
    // count and the records of hashes 1 and 2.
    std::filesystem::resize_file(dir / "segment_00000000.bin", c.keep_bytes);

    auto merger = into_segment_merger(fixture.index);
    // When construction fails, no merger is returned and the directory has already been removed;
    // no reset is needed.
    if (!c.construction_error.empty()) {
      ASSERT_FALSE(merger.has_value()) << c.what;
      EXPECT_EQ(merger.error().text(), c.construction_error);
      EXPECT_FALSE(platform::exists(dir)) << c.what;
      continue;
    }
    ASSERT_TRUE(merger.has_value()) << c.what;
    std::string error;
    EXPECT_EQ(testing::drain(**merger, &error), c.before_error) << c.what;
    EXPECT_EQ(error, "unexpected end of segment file") << c.what;
    EXPECT_FALSE((*merger)->next().has_value()) << "nothing follows an error item";
    merger->reset();
    EXPECT_FALSE(platform::exists(dir)) << c.what;
  }
}

TEST(SegmentMerger, AFailedSpillFailsTheMerge) {
  Spiller fixture;
  fixture.insert(0, {1});
  fixture.spill();
  fixture.insert(1, {2});
  std::filesystem::path dir = fixture.index.spill_dir();
  // Segment 1 cannot be created where a directory of its name stands.
  ASSERT_TRUE(platform::make_dir(dir / "segment_00000001.bin").has_value());
  // The failed spill is reported again by into_segment_merger, with the same creation error naming
  // the file, and the directory is removed with it.
  ASSERT_FALSE(fixture.index.spill_to_segment().has_value());

  auto merger = into_segment_merger(fixture.index);
  ASSERT_FALSE(merger.has_value());
  EXPECT_EQ(merger.error().text(),
            "failed to create spill file: " + (dir / "segment_00000001.bin").string());
  EXPECT_FALSE(platform::exists(dir));
}

}  // namespace
}  // namespace brisq
