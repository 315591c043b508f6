/*
 * Picks a default posting-map memory limit from total memory, free space on the cache volume and
 * an estimate of the bytes to read, and reports it as a progress line on standard error.
 * default_memory_limit_mb gathers the figures, and choose_memory_limit applies limit_bytes and
 * formats the line.
 */
#include "brisq/brisqctl/memory_limit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "brisq/brisqctl/stderr_line.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "platform/system_info.hpp"

namespace brisqctl {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kFloor = brisq::SpillableIndex::kMinMemoryLimitBytes;
constexpr uint64_t kCap = 512 * kMiB;
// Room kept free on the cache disk beyond the spill files.
constexpr uint64_t kDiskReserve = uint64_t{1} << 30;

uint64_t limit_bytes(const MemoryFigures& figures) {
  uint64_t quarter = figures.total_memory / 4;
  // Without a free-space figure, a quarter of memory is clamped between the floor and the cap;
  // with free space but no size estimate, only the floor applies. A total memory of 0 gives the
  // floor.
  if (!figures.free_space) return std::min(std::max(quarter, kFloor), kCap);
  if (!figures.files_size_estimate) return std::max(quarter, kFloor);
  // Spill files plus the index itself take about 2.5 times what is read.
  uint64_t estimate = *figures.files_size_estimate;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Saturating arithmetic: an estimate whose fivefold or whose added reserve would overflow makes
  // needed the maximum, so the disk then counts as too small.
  uint64_t times_five = estimate > kMax / 5 ? kMax : estimate * 5;
  uint64_t needed = times_five / 2;
  needed = needed > kMax - kDiskReserve ? kMax : needed + kDiskReserve;
  // With 16 GiB of memory the quarter is 4 GiB. An estimate of 1 GiB needs 2.5 + 1 = 3.5 GiB, so
  // 10 GiB free yields the 512 MiB cap, while 2 GiB free yields 4096 MB and more stays in memory.
  if (*figures.free_space < needed) return std::max(quarter, kFloor);
  return std::max(std::min(quarter, kCap), kFloor);
}

std::string megabytes_or(const std::optional<uint64_t>& bytes, std::string_view unknown) {
  // Shifting by 20 truncates, so 1.5 MiB shows as "1MB".
  return bytes ? fmt::format("{}MB", *bytes >> 20) : std::string(unknown);
}

}  // namespace

MemoryLimitChoice choose_memory_limit(const MemoryFigures& figures) {
  MemoryLimitChoice choice;
  choice.megabytes = limit_bytes(figures) >> 20;
  choice.line =
      fmt::format("Default memory limit {}MB: {} of files to index, {} free on the cache disk",
                  choice.megabytes, megabytes_or(figures.files_size_estimate, "unknown size"),
                  megabytes_or(figures.free_space, "unknown space"));
  return choice;
}

std::optional<uint64_t> files_size_estimate(const brisq::git::Repository& repository) {
  // Each failure along the way gives no estimate instead of an error, which keeps
  // default_memory_limit_mb from failing.
  if (!brisq::git::check_git_index_file(repository.git_dir())) return std::nullopt;
  auto handle = repository.handle();
  if (!handle) return std::nullopt;
  auto summary = handle->index_file_summary();
  if (!summary || summary->entries == 0 || summary->any_skip_worktree) return std::nullopt;
  return summary->counted_size;
}

uint64_t default_memory_limit_mb(const std::filesystem::path& cache_dir,
                                 const brisq::git::Repository& repository) {
  MemoryFigures figures;
  figures.free_space = platform::available_disk_space(cache_dir);
  figures.files_size_estimate = files_size_estimate(repository);
  figures.total_memory = platform::total_physical_memory();
  auto choice = choose_memory_limit(figures);
  write_stderr_line(choice.line);
  return choice.megabytes;
}

}  // namespace brisqctl
