#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "brisq/postings/posting_stream.hpp"
#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "platform/error.hpp"

namespace brisq {

// The merged postings of a build: every hash once, in ascending order, with the
// ascending, distinct union of its ids over the segment files and the in-memory
// rest. Owns the spill directory and removes it when it goes. After an error
// item it yields nothing more.
class SegmentMerger final : public PostingStream {
 public:
  std::optional<platform::Result<PostingList>> next() override;

 private:
  friend platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(
      SpillableIndex& index);

  // One sorted source: a segment file, or the in-memory rest (no reader).
  struct Source {
    std::optional<SegmentReader> reader;
    std::optional<PostingList> ahead;
  };
  // (hash, source number); ties go to the lower number: segments in list
  // order, then the in-memory rest.
  using HeapItem = std::pair<uint32_t, uint32_t>;

  SegmentMerger() = default;
  // Moves the next record of a source into its look-ahead; false at its end.
  platform::Result<bool> refill(uint32_t source);
  // The next entry of the in-memory rest, or nothing at its end.
  std::optional<PostingList> next_in_memory();

  // First, so it goes last: after the readers have closed their files.
  SpillDir spill_dir_;
  std::vector<Source> sources_;
  std::vector<SortedPostings> rest_;
  size_t rest_run_ = 0;
  size_t rest_pos_ = 0;
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap_;
  bool done_ = false;
};

// Ends the index (no insertion or spill may follow) and builds the merge over
// its segments and in-memory rest. Fails with the first spill failure, or when
// a segment cannot be opened or its first record read; the spill directory is
// removed then.
platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(SpillableIndex& index);

}  // namespace brisq
