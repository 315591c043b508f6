#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "brisq/postings/posting_stream.hpp"
#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace brisq {

// The merged postings of a build: every hash once, in ascending order, with the
// ascending, distinct union of its ids over the segment files and the in-memory
// rest. Owns the spill directory and removes it when it goes. After an error
// item it yields nothing more.
//
// The merge splits into the kMergeRanges hash ranges: each part merges one range
// of every segment (read from where the spill noted it begins) and of the rest,
// so the writer can merge and encode ranges on all threads and write them in
// order. next() goes through the parts in turn.
class SegmentMerger final : public PostingStream {
 public:
  std::optional<platform::Result<PostingList>> next() override;
  size_t part_count() const override { return kMergeRanges; }
  unsigned parts_at_once() const override { return parts_at_once_; }
  std::unique_ptr<PostingStream> part(size_t index) override;

 private:
  friend platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(
      SpillableIndex& index);
  class Part;

  struct Segment {
    std::shared_ptr<const platform::Fd> file;
    uint64_t size;
    SegmentRanges ranges;
  };
  // One sorted run of the in-memory rest, released once every part over it is done.
  struct RestRun {
    SortedPostings postings;
    size_t first_part = 0;
    size_t last_part = 0;
    std::atomic<size_t> parts_left{0};
  };

  SegmentMerger() = default;
  // Called as a part goes: frees the rest runs that no part needs any more.
  void part_done(size_t index);

  // First, so it goes last: after the readers have closed their files.
  SpillDir spill_dir_;
  std::vector<Segment> segments_;
  std::unique_ptr<RestRun[]> rest_;
  size_t rest_runs_ = 0;
  std::unique_ptr<std::atomic<bool>[]> taken_ = std::make_unique<std::atomic<bool>[]>(kMergeRanges);
  // The sequential walk through the parts.
  std::unique_ptr<PostingStream> current_;
  size_t next_part_ = 0;
  bool done_ = false;
  unsigned parts_at_once_ = 0;
};

// Ends the index (no insertion or spill may follow) and builds the merge over
// its segments and in-memory rest. Fails with the first spill failure, or when
// a segment cannot be opened or its first record read; the spill directory is
// removed then.
platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(SpillableIndex& index);

}  // namespace brisq
