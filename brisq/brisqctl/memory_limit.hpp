#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brisq/git/git.hpp"

// The memory limit of the posting map when the command line gives none: moderate when
// the cache disk has room for the spill files, larger when the disk looks too small.
namespace brisqctl {

// What the choice weighs; every figure in bytes.
struct MemoryFigures {
  uint64_t total_memory = 0;                    // 0 when unknown
  std::optional<uint64_t> free_space;           // on the cache directory's volume
  std::optional<uint64_t> files_size_estimate;  // bytes the build will read
};

struct MemoryLimitChoice {
  uint64_t megabytes = 0;  // at least 64
  // "Default memory limit ...", without a line feed.
  std::string line;
};

// The limit in megabytes (2^20 bytes) for the given figures, and its progress line.
MemoryLimitChoice choose_memory_limit(const MemoryFigures& figures);

// Sum of the sizes recorded in the repository's index file (an entry above 2 MiB
// counts 0); nothing when the file is truncated, unreadable, empty, or any entry
// is marked skip-worktree (a sparse checkout records no sizes worth trusting).
std::optional<uint64_t> files_size_estimate(const brisq::git::Repository& repository);

// Gathers the figures for a build into `cache_dir`, writes the progress line to
// standard error and returns the limit in megabytes. Never fails.
uint64_t default_memory_limit_mb(const std::filesystem::path& cache_dir,
                                 const brisq::git::Repository& repository);

}  // namespace brisqctl
