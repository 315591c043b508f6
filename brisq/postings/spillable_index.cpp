#include "brisq/postings/spillable_index.hpp"

#include <algorithm>
#include <atomic>

#include "brisq/ordered_parts.hpp"
#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spill_writer.hpp"
#include "platform/system_info.hpp"

namespace brisq {
namespace {

// Empties each table into its sorted run, the tables shared out over as many threads
// as there are processors: the drain would otherwise sort the whole map on one
// thread while the others wait.
std::vector<SortedPostings> sort_tables(std::vector<PostingTable>& tables) {
  std::vector<SortedPostings> runs(tables.size());
  (void)run_on_threads(tables.size(), platform::available_processors(),
                       [&](size_t i) -> platform::Status {
                         runs[i] = tables[i].into_sorted();
                         return {};
                       });
  return runs;
}

}  // namespace

SpillableIndex::SpillableIndex(std::unique_ptr<NgramAlgorithm> algorithm, SpillDir spill_dir,
                               uint64_t memory_limit_bytes, unsigned shard_bits)
    : algorithm_{std::move(algorithm)},
      spill_dir_{std::move(spill_dir)},
      memory_limit_bytes_{memory_limit_bytes},
      shard_bits_{shard_bits},
      pool_{size_t{1} << shard_bits},
      shards_{std::make_unique<Shard[]>(size_t{1} << shard_bits)} {
  if (shard_bits > 16) platform::fatal("too many posting map shards");
  // A new entry is charged the most, so a map at the limit holds at most limit / 76
  // entries, give or take what workers insert while a spill begins: a quarter more
  // leaves room for that. Tables sized for it stop short of a doubling that would
  // leave most of the last array empty at every spill.
  size_t entries = memory_limit_bytes / posting_cost(0) >> shard_bits;
  table_entries_ = entries + entries / 4;
  for (size_t i = 0; i < (size_t{1} << shard_bits); ++i) {
    shards_[i].table.recycle_into(&pool_);
    shards_[i].table.expect_at_most(table_entries_);
  }
}

std::vector<std::filesystem::path> SpillableIndex::segments() {
  CheckedLock lock(segments_mutex_);
  std::vector<std::filesystem::path> paths;
  for (const Segment& segment : segments_) paths.push_back(spill_dir_.path() / segment.name);
  return paths;
}

std::optional<platform::Error> SpillableIndex::failure() {
  if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
  CheckedLock lock(segments_mutex_);
  return failure_;
}

platform::Status SpillableIndex::insert_postings(uint32_t doc_id,
                                                 std::span<const uint32_t> hashes) {
  if (auto failed = failure()) return platform::fail(std::move(*failed));
  wait_for_spill();
  // Ascending hashes come in one run per shard: one lock hold per run. Workers
  // start at different shards (by document id) so they do not queue up behind
  // each other from shard 0 onwards.
  uint32_t first_hash = shard_bits_ == 0 ? 0 : (doc_id << (32 - shard_bits_));
  size_t split = static_cast<size_t>(std::lower_bound(hashes.begin(), hashes.end(), first_hash) -
                                     hashes.begin());
  uint64_t charged = insert_runs(doc_id, hashes.subspan(split));
  charged += insert_runs(doc_id, hashes.first(split));
  bytes_used_.fetch_add(charged, std::memory_order_relaxed);
  return {};
}

uint64_t SpillableIndex::insert_runs(uint32_t doc_id, std::span<const uint32_t> hashes) {
  uint64_t charged = 0;
  auto insert = [&](PostingTable& table, std::span<const uint32_t> run) {
    // Slots and lists are spread over far more memory than the caches hold:
    // ask for the slot of a hash some steps ahead, and for the list end of a
    // hash whose slot should have arrived by now.
    constexpr size_t kSlotAhead = 16, kIdsAhead = 8;
    for (size_t i = 0; i < run.size(); ++i) {
      if (i + kSlotAhead < run.size()) table.prefetch(run[i + kSlotAhead]);
      if (i + kIdsAhead < run.size()) table.prefetch_ids(run[i + kIdsAhead]);
      charged += table.add(run[i], doc_id);
    }
  };
  // A run whose shard is busy waits until the free ones are done.
  std::vector<std::span<const uint32_t>> deferred;
  for (size_t begin = 0; begin < hashes.size();) {
    size_t shard = shard_of(hashes[begin]);
    size_t end = begin + 1;
    while (end < hashes.size() && shard_of(hashes[end]) == shard) ++end;
    std::span<const uint32_t> run = hashes.subspan(begin, end - begin);
    CheckedLock lock(shards_[shard].mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      insert(shards_[shard].table, run);
    } else {
      deferred.push_back(run);
    }
    begin = end;
  }
  for (std::span<const uint32_t> run : deferred) {
    Shard& target = shards_[shard_of(run.front())];
    CheckedLock lock(target.mutex);
    insert(target.table, run);
  }
  return charged;
}

platform::Status SpillableIndex::spill_to_segment() {
  if (auto failed = failure()) return platform::fail(std::move(*failed));
  // Read without a lock and not repeated under it: two workers that pass
  // together both take the map in turn, the second what came in between.
  if (bytes_used_.load(std::memory_order_relaxed) < memory_limit_bytes_) return {};

  size_t shard_count = size_t{1} << shard_bits_;
  std::vector<PostingTable> taken;
  taken.reserve(shard_count);
  for (size_t i = 0; i < shard_count; ++i) {
    // The taken table hands its slot array back to the pool once written.
    taken.emplace_back(&pool_);
    taken[i].expect_at_most(table_entries_);
    CheckedLock lock(shards_[i].mutex);
    if (i == 0) bytes_used_.store(0, std::memory_order_relaxed);
    taken[i].swap(shards_[i].table);
  }
  bool empty = std::all_of(taken.begin(), taken.end(),
                           [](const PostingTable& table) { return table.empty(); });
  if (empty) return {};

  {
    std::lock_guard lock(spill_mutex_);
    ++spills_running_;
  }
  auto written = write_segment(taken);
  {
    std::lock_guard lock(spill_mutex_);
    --spills_running_;
  }
  spill_done_.notify_all();
  if (!written) {
    CheckedLock lock(segments_mutex_);
    if (!failure_) failure_ = written.error();
    failed_.store(true, std::memory_order_release);
  }
  return written;
}

platform::Status SpillableIndex::write_segment(std::vector<PostingTable>& taken) {
  uint64_t number = next_segment_.fetch_add(1, std::memory_order_relaxed);
  std::string name = segment_file_name(number);
  // The spill at the end of a build runs while every other worker waits for it.
  auto ranges =
      TRY(write_spill_segment(spill_dir_.dir(), name, taken, platform::available_processors()));

  CheckedLock lock(segments_mutex_);
  segments_.push_back(Segment{std::move(name), std::move(ranges)});
  return {};
}

void SpillableIndex::wait_for_spill() {
  if (spills_running_.load(std::memory_order_acquire) == 0) return;
  std::unique_lock lock(spill_mutex_);
  spill_done_.wait(lock, [&] { return spills_running_ == 0; });
}

SpillableIndex::Drained SpillableIndex::drain() {
  Drained drained;
  {
    CheckedLock lock(segments_mutex_);
    drained.segments = std::move(segments_);
    drained.failure = std::move(failure_);
  }
  // No map grows again: the rest's arrays are not recycled, and nothing kept is needed.
  pool_.close();
  size_t shard_count = size_t{1} << shard_bits_;
  std::vector<PostingTable> tables(shard_count);
  for (size_t i = 0; i < shard_count; ++i) {
    CheckedLock lock(shards_[i].mutex);
    tables[i].swap(shards_[i].table);
    tables[i].recycle_into(nullptr);
  }
  drained.rest = sort_tables(tables);
  drained.spill_dir = std::move(spill_dir_);
  return drained;
}

}  // namespace brisq
