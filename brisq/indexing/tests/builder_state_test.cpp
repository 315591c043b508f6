/*
 * Tests the builder's shared state through new_index_builder with a fixed worktree, kCommit and a
 * NullAlgorithm. It covers the memory-limit floor, the spill directory made at random inside the
 * cache and removed with the builder, error text when that directory cannot be made, and the
 * 32-bit document id range under concurrent registration. It also checks that a CheckedLock left
 * by an exception ends the process, and that concurrent insert_postings and spill_to_segment calls
 * merge to postings computed directly. The merge test goes insert, spill, then into_segment_merger
 * and testing::drain.
 */
#include "brisq/indexing/builder_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "brisq/postings/segment_merger.hpp"
#include "brisq/testing/spillable_index_testing.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;
using testing::NullAlgorithm;

// Every builder here gets this commit, so commit_id() can be compared against it.
constexpr CommitId kCommit = {1, 2, 3};

// Six ASCII letters or digits, then the given tail.
bool is_random_name(std::string_view text, std::string_view tail = "") {
  // The length check pins the random part to exactly the first six characters: with tail "\"",
  // "a1B2c3\"" passes and "a1B2c\"" fails.
  if (text.size() != 6 + tail.size() || !text.ends_with(tail)) return false;
  return std::all_of(text.begin(), text.begin() + 6,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A limit of 0 is the default; the first test shows it raised to 64 MiB.
platform::Result<std::unique_ptr<IndexBuilder>> make_builder(const platform::HeldDir& cache,
                                                             uint64_t limit = 0) {
  return new_index_builder("/work/tree", kCommit, std::make_unique<NullAlgorithm>(), cache, limit);
}

// Opening the path as a HeldDir comes first, so a missing cache directory fails here and TRY
// returns that error before any builder exists.
platform::Result<std::unique_ptr<IndexBuilder>> make_builder(const std::filesystem::path& cache,
                                                             uint64_t limit = 0) {
  return make_builder(TRY(platform::HeldDir::open(cache)), limit);
}

TEST(IndexBuilder, RaisesTheMemoryLimitToSixtyFourMebibytes) {
  struct Case {
    uint64_t requested, limit;
  } cases[] = {{0, 67108864}, {1 << 20, 67108864}, {67108864, 67108864}, {67108865, 67108865}};
  platform::testing::TempDir cache;
  for (const Case& c : cases) {
    auto builder = make_builder(cache.path(), c.requested);
    ASSERT_TRUE(builder.has_value());
    EXPECT_EQ((*builder)->spillable().memory_limit_bytes(), c.limit) << c.requested;
    EXPECT_EQ((*builder)->worktree(), "/work/tree");
    EXPECT_EQ((*builder)->commit_id(), kCommit);
    EXPECT_EQ((*builder)->parallel_threads(), 0u);
    EXPECT_EQ((*builder)->algorithm().name(), "null");
  }
}

TEST(IndexBuilder, SpillDirectoryIsNamedAtRandomInsideTheCache) {
  platform::testing::TempDir cache;
  auto first = make_builder(cache.path());
  auto second = make_builder(cache.path());
  ASSERT_TRUE(first.has_value() && second.has_value());
  std::filesystem::path dir = (*first)->spill_dir();
  EXPECT_EQ(dir.parent_path(), cache.path());
  std::string name = dir.filename().string();
  // "brisq-spill-" is 12 characters, so substr(12) leaves the six random characters.
  EXPECT_TRUE(name.starts_with("brisq-spill-") && is_random_name(name.substr(12))) << dir;
  EXPECT_TRUE(platform::is_dir(dir));
  EXPECT_NE(dir, (*second)->spill_dir());

  // A relative cache directory is taken from the current directory.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cache.path());
  // "nested" does not exist yet under the cache, so the first open fails. After make_dir it
  // succeeds, and the spill directory's parent compares equal to cache/nested.
  auto relative = make_builder("nested", 0);
  ASSERT_FALSE(relative.has_value()) << "the cache directory must exist";
  ASSERT_TRUE(platform::make_dir(cache / "nested").has_value());
  relative = make_builder("nested", 0);
  std::filesystem::current_path(before);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ((*relative)->spill_dir().parent_path(), cache / "nested");
}

TEST(IndexBuilder, MissingCacheDirectoryNamesTheAttemptedPath) {
  platform::testing::TempDir temp;
  // The quote in the name shows the error text escaping it as \" inside the quoted path.
  std::filesystem::path cache = temp / "no\"such";
  must(platform::make_dir(cache));
  // Removed once held: nothing can be made in it any more.
  auto held = must(platform::HeldDir::open(cache));
  // The HeldDir still holds the removed directory, so creating the spill directory inside it fails
  // with ENOENT.
  must(platform::remove_all(cache));
  auto builder = make_builder(held);
  ASSERT_FALSE(builder.has_value());
  // The expected text is the OS text for ENOENT, then " at path \"", the path with its quote
  // escaped, and the spill prefix. Six random characters and the closing quote are checked next.
  std::string prefix = platform::os_error_text(ENOENT) + " at path \"" + temp.path().string() +
                       "/no\\\"such/brisq-spill-";
  EXPECT_EQ(builder.error().text().substr(0, prefix.size()), prefix);
  EXPECT_TRUE(is_random_name(builder.error().text().substr(prefix.size()), "\""))
      << builder.error().text();
  // A failed build leaves nothing behind in the parent directory.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(IndexBuilder, DroppingTheBuilderRemovesTheSpillDirectory) {
  platform::testing::TempDir cache;
  auto builder = make_builder(cache.path());
  ASSERT_TRUE(builder.has_value());
  std::filesystem::path dir = (*builder)->spill_dir();
  // 1<<20 distinct hashes for document 0 give the spill a segment to write; the first segment is
  // segment_00000000.bin.
  std::vector<uint32_t> hashes(1 << 20);
  for (uint32_t i = 0; i < hashes.size(); ++i) hashes[i] = i;
  ASSERT_TRUE((*builder)->insert_postings(0, hashes).has_value());
  ASSERT_TRUE((*builder)->spill_to_segment().has_value());
  ASSERT_TRUE(platform::exists(dir / "segment_00000000.bin"));
  // Destroying the builder removes the spill directory together with its segment.
  builder->reset();
  EXPECT_FALSE(platform::exists(dir));
  EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

TEST(IndexBuilder, DocumentIdsAreConsecutiveAndStopAtThirtyTwoBits) {
  struct Case {
    uint64_t registered;
    bool fits;
  } cases[] = {{0, true}, {1, true}, {4294967295, true}, {4294967296, false}};
  for (const Case& c : cases) {
    auto id = next_document_id(c.registered);
    ASSERT_EQ(id.has_value(), c.fits) << c.registered;
    if (c.fits) {
      EXPECT_EQ(*id, c.registered);
    }
  }

  platform::testing::TempDir cache;
  auto builder = make_builder(cache.path());
  ASSERT_TRUE(builder.has_value());
  // 8 threads register 500 paths each at once, and each records the id it got.
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> issued(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string path = std::to_string(t) + "/" + std::to_string(i);
        auto id = (*builder)->register_document(path);
        if (id) issued[t].emplace_back(*id, path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> paths = (*builder)->take_document_paths();
  // Every registration succeeded, and take_document_paths holds one path per id, indexed by that
  // id.
  ASSERT_EQ(paths.size(), size_t{kThreads * kEach});
  std::set<uint32_t> ids;
  for (const auto& mine : issued) {
    for (const auto& [id, path] : mine) {
      ids.insert(id);
      EXPECT_EQ(paths[id], path);
    }
  }
  // Distinct ids whose largest is 3999 means the 4000 ids are exactly 0..3999, with no gaps.
  EXPECT_EQ(ids.size(), paths.size());
  EXPECT_EQ(*ids.rbegin(), paths.size() - 1);
}

TEST(IndexBuilderDeathTest, AFailureWhileHoldingALockStopsTheProcess) {
  CheckedMutex mutex("postings");
  // The catch swallows the exception, so the exit with code 101 and the message naming "postings"
  // must come from the lock during unwinding.
  EXPECT_EXIT(
      {
        try {
          CheckedLock lock(mutex);
          throw std::runtime_error("boom");
        } catch (...) {
        }
      },
      ::testing::ExitedWithCode(101), "a thread failed while holding the postings lock");
}

// Workers register files with hash sets drawn from a skewed distribution, the
// way common n-grams recur, insert and spill at a small limit; the merge must
// equal the postings computed directly from what each worker inserted.
TEST(IndexBuilder, ConcurrentBuildMergesToTheSingleThreadedReference) {
  constexpr int kThreads = 8, kFiles = 150;
  // Runs the same check unsharded and with the fixture's 4 shard bits.
  for (unsigned shard_bits : {0u, 4u}) {
    testing::IndexFixture fixture(16 << 10, shard_bits);
    std::atomic<uint32_t> next_id{0};
    std::vector<std::map<uint32_t, std::vector<uint32_t>>> inserted(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(t);
        // Small values are most likely (mean about 499), so the same hashes recur across files and
        // threads the way common n-grams do.
        std::geometric_distribution<uint32_t> skewed(0.002);
        for (int f = 0; f < kFiles; ++f) {
          std::vector<uint32_t> hashes;
          for (int i = 0; i < 200; ++i) hashes.push_back(skewed(random) * 0x9E3779B1u);
          // Each file's list is sorted and distinct, matching the sets the reference builds.
          std::sort(hashes.begin(), hashes.end());
          hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
          // A shared atomic counter gives ids that are unique across threads without going through
          // register_document.
          uint32_t id = next_id.fetch_add(1);
          inserted[t][id] = hashes;
          // Each list is recorded before it is inserted, so a failed insert or spill stops this
          // thread and makes the merged result differ from the reference.
          if (!fixture.index.insert_postings(id, hashes)) return;
          if (!fixture.index.spill_to_segment()) return;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(fixture.index.segments().size(), 5u) << "the limit should force spills";

    // A map of sets orders hashes ascending and ids ascending and distinct per hash, which is the
    // form expected from the drained merger.
    std::map<uint32_t, std::set<uint32_t>> reference;
    for (const auto& mine : inserted) {
      for (const auto& [id, hashes] : mine) {
        for (uint32_t hash : hashes) reference[hash].insert(id);
      }
    }
    testing::Postings expected;
    for (const auto& [hash, ids] : reference) {
      expected.emplace_back(hash, std::vector<uint32_t>(ids.begin(), ids.end()));
    }
    auto merger = into_segment_merger(fixture.index);
    ASSERT_TRUE(merger.has_value());
    std::string error;
    // Both the postings and an empty error string are required, so a merge that stops early with
    // an error cannot pass.
    EXPECT_EQ(testing::drain(**merger, &error), expected) << "shard bits " << shard_bits;
    EXPECT_EQ(error, "");
  }
}

}  // namespace
}  // namespace brisq
