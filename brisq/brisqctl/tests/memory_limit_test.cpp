/*
 * Tests how brisqctl chooses a default memory limit. choose_memory_limit is checked on fixed
 * figures for total memory, free cache-disk space and estimated size of the files to index.
 * files_size_estimate is checked against repositories whose Git index file is valid, altered,
 * missing or damaged. default_memory_limit_mb is run end to end, together with the single line it
 * writes to standard error.
 */
#include "brisq/brisqctl/memory_limit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(MemoryLimit, ChoiceAndLine) {
  // The figures are, in order: total memory, free bytes on the cache disk, and the estimated size
  // of the files to index; either of the last two may be unknown.
  struct Case {
    MemoryFigures figures;
    uint64_t megabytes;
    std::string line;  // checked when not empty
  };
  const std::optional<uint64_t> none;
  // Worked example: a quarter of 16 GiB is 4096 MB. That is capped to 512 when the disk is known
  // to hold 2.5 × 1 GiB + 1 GiB = 3584 MB, and one byte less leaves it at 4096. A quarter of 128
  // MiB is 32, raised to the floor of 64, as is zero memory.
  const Case cases[] = {
      // Roomy disk: a quarter of memory, capped.
      {{16 * kGiB, 100 * kGiB, 1 * kGiB},
       512,
       "Default memory limit 512MB: 1024MB of files to index, 102400MB free on the cache disk"},
      // Short disk: a quarter of memory, uncapped.
      {{16 * kGiB, 2 * kGiB, 1 * kGiB}, 4096, ""},
      // Exactly what is needed (2.5 x 1 GiB + 1 GiB) is room.
      {{16 * kGiB, 3 * kGiB + 512 * kMiB, 1 * kGiB}, 512, ""},
      {{16 * kGiB, 3 * kGiB + 512 * kMiB - 1, 1 * kGiB}, 4096, ""},
      {{1 * kGiB, 100 * kGiB, 1 * kGiB}, 256, ""},
      {{128 * kMiB, 100 * kGiB, 1 * kGiB}, 64, ""},
      {{0, 100 * kGiB, 1 * kGiB}, 64, ""},
      // Unknown size: uncapped.
      {{16 * kGiB, 100 * kGiB, none},
       4096,
       "Default memory limit 4096MB: unknown size of files to index, 102400MB free on the cache "
       "disk"},
      // Unknown space: capped.
      {{16 * kGiB, none, 1 * kGiB},
       512,
       "Default memory limit 512MB: 1024MB of files to index, unknown space free on the cache "
       "disk"},
      {{1 * kGiB, none, none}, 256, ""},
      {{0, none, none}, 64, ""},
      // A huge estimate saturates instead of wrapping round to a small need.
      {{16 * kGiB, 100 * kGiB, UINT64_MAX / 2}, 4096, ""},
      // Below a megabyte shows as 0MB.
      {{16 * kGiB, 100 * kGiB, kMiB - 1},
       512,
       "Default memory limit 512MB: 0MB of files to index, 102400MB free on the cache disk"},
  };
  for (const auto& c : cases) {
    auto choice = choose_memory_limit(c.figures);
    EXPECT_EQ(choice.megabytes, c.megabytes) << choice.line;
    // Cases with an empty line check only the chosen number.
    if (!c.line.empty()) {
      EXPECT_EQ(choice.line, c.line);
    }
  }
}

// Sums the sizes recorded in the index file. A blob of exactly kMaxBlobSize counts and one a byte
// larger does not, giving 3000 + kMaxBlobSize. A skip-worktree entry, a missing index file, a
// 31-byte one or 64 bytes of garbage each make the estimate unknown.
TEST(MemoryLimit, EstimateFromTheIndexFile) {
  brisq::testing::GitSandbox sb;
  auto estimate = [&](const std::filesystem::path& repo) {
    return files_size_estimate(must(brisq::git::Repository::open(repo)));
  };

  auto repo = sb.init("repo");
  sb.write(repo / "a.txt", std::string(3000, 'a'));
  sb.write(repo / "limit.bin", std::string(brisq::git::kMaxBlobSize, 'b'));
  sb.write(repo / "over.bin", std::string(brisq::git::kMaxBlobSize + 1, 'c'));
  sb.commit(repo);
  EXPECT_EQ(estimate(repo), 3000 + brisq::git::kMaxBlobSize);

  sb.git(repo, {"update-index", "--skip-worktree", "over.bin"});
  EXPECT_EQ(estimate(repo), std::nullopt);

  EXPECT_EQ(estimate(sb.init("empty")), std::nullopt);  // no index file

  auto truncated = sb.init("truncated");
  must(platform::write_file(truncated / ".git/index", std::string(31, 'x')));
  EXPECT_EQ(estimate(truncated), std::nullopt);
  auto garbage = sb.init("garbage");
  must(platform::write_file(garbage / ".git/index", std::string(64, 'x')));
  EXPECT_EQ(estimate(garbage), std::nullopt);
}

// Three kilobytes of files show as 0MB. Whatever this machine's memory and disk, the limit is at
// least 64 and exactly one line is written.
TEST(MemoryLimit, DefaultWritesOneLine) {
  brisq::testing::GitSandbox sb;
  auto repo = sb.init("repo");
  sb.write(repo / "a.txt", std::string(3000, 'a'));
  sb.commit(repo);
  ::testing::internal::CaptureStderr();
  uint64_t mb = default_memory_limit_mb(repo, must(brisq::git::Repository::open(repo)));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(mb, 64u);
  auto prefix = fmt::format("Default memory limit {}MB: 0MB of files to index, ", mb);
  EXPECT_TRUE(err.starts_with(prefix)) << err;
  EXPECT_TRUE(err.ends_with("MB free on the cache disk\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace brisqctl
