#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "brisq/checked_mutex.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spillable_index_dir.hpp"
#include "brisq/postings/spillable_index_table.hpp"
#include "platform/error.hpp"

namespace brisq {

// The posting map of one build, bounded in memory: once its accounted size
// reaches the limit, the next spill writes it to a sorted segment file in the
// spill directory and starts over empty. Shared by all indexing workers.
//
// The map is split into shards by the top bits of the hash, each under its own
// lock, so workers inserting at once rarely wait for each other. A shard covers
// one contiguous hash range, so the shards in order are the map in hash order.
// No operation holds two of the index's locks at once.
class SpillableIndex {
 public:
  // The smallest memory limit a builder accepts (64 MiB).
  static constexpr uint64_t kMinMemoryLimitBytes = 64ull << 20;
  // 2^4 shards: enough that eight workers seldom meet on one lock.
  static constexpr unsigned kDefaultShardBits = 4;

  // memory_limit_bytes is taken as given; new_index_builder raises it to the minimum.
  SpillableIndex(std::unique_ptr<NgramAlgorithm> algorithm, SpillDir spill_dir,
                 uint64_t memory_limit_bytes, unsigned shard_bits = kDefaultShardBits);
  SpillableIndex(const SpillableIndex&) = delete;
  SpillableIndex& operator=(const SpillableIndex&) = delete;

  // The scheme the workers extract hashes with; safe to share between threads.
  const NgramAlgorithm& algorithm() const { return *algorithm_; }
  // Where segment files go; empty once the index was drained.
  const std::filesystem::path& spill_dir() const { return spill_dir_.path(); }
  uint64_t memory_limit_bytes() const { return memory_limit_bytes_; }
  // The accounted size of the map since the last spill (an estimate).
  uint64_t bytes_used() const { return bytes_used_.load(std::memory_order_relaxed); }
  // The number the next segment file takes.
  uint64_t next_segment() const { return next_segment_.load(std::memory_order_relaxed); }
  // The segment files written so far, in the order their writes completed.
  std::vector<std::filesystem::path> segments();

  // Adds doc_id to each of hashes (ascending and distinct), then charges the
  // accounted bytes with one atomic addition. Never spills, but waits while a
  // spill is being written. Once a spill has failed it inserts nothing and
  // returns that spill's error.
  platform::Status insert_postings(uint32_t doc_id, std::span<const uint32_t> hashes);

  // Call after every insert_postings. Does nothing until bytes_used reaches the
  // limit; then takes the whole map out, leaving it empty, and writes it to the
  // next "segment_{:08}.bin" (an empty map writes no file). The first failure is
  // kept: it is returned by this call, by every later call and by the merge,
  // so a build never finishes without the postings that the failed spill took.
  platform::Status spill_to_segment();

  // A written segment file and where its merge ranges begin.
  struct Segment {
    std::string name;  // in the spill directory
    SegmentRanges ranges;
  };

  // Everything the merge needs, moved out of the index; for into_segment_merger.
  struct Drained {
    std::vector<Segment> segments;
    // The in-memory rest, one run per shard; the runs in order are sorted by hash.
    std::vector<SortedPostings> rest;
    SpillDir spill_dir;
    // The first spill failure, if any.
    std::optional<platform::Error> failure;
  };
  // Ends the index: no insertion or spill may follow.
  Drained drain();

 private:
  struct alignas(64) Shard {
    CheckedMutex mutex{"postings"};
    PostingTable table;
  };

  size_t shard_of(uint32_t hash) const { return shard_bits_ == 0 ? 0 : hash >> (32 - shard_bits_); }
  std::optional<platform::Error> failure();
  // Inserts hashes shard by shard; returns the bytes charged.
  uint64_t insert_runs(uint32_t doc_id, std::span<const uint32_t> hashes);
  platform::Status write_segment(std::vector<PostingTable>& taken);
  void wait_for_spill();

  std::unique_ptr<NgramAlgorithm> algorithm_;
  SpillDir spill_dir_;
  uint64_t memory_limit_bytes_;
  unsigned shard_bits_;
  // The most entries a shard's table is expected to hold (see expect_at_most).
  size_t table_entries_ = 0;
  // Before the shards: their tables and sorted runs hand arrays back to it.
  SlotPool pool_;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<uint64_t> bytes_used_{0};
  std::atomic<uint64_t> next_segment_{0};
  std::atomic<bool> failed_{false};

  // A spill keeps every processor busy on its own; a next map filled beside it
  // would only add its lists to the memory peak.
  std::mutex spill_mutex_;
  std::condition_variable spill_done_;
  std::atomic<unsigned> spills_running_{0};  // changed under spill_mutex_

  CheckedMutex segments_mutex_{"segments"};
  // Guarded by segments_mutex_.
  std::vector<Segment> segments_;
  std::optional<platform::Error> failure_;
};

}  // namespace brisq
