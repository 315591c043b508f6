#include "brisq/postings/segment_merger.hpp"

#include <algorithm>
#include <queue>
#include <span>
#include <utility>

namespace brisq {

// The merge of one hash range: a look-ahead per segment with records in the range,
// then the rest's entries in it as one more source.
class SegmentMerger::Part final : public PostingStream {
 public:
  Part(SegmentMerger& merger, size_t index) : merger_{merger}, index_{index} {
    for (const Segment& segment : merger.segments_) {
      uint32_t count = segment.ranges.count(index);
      if (count == 0) continue;
      uint64_t begin = segment.ranges.offsets[index];
      uint64_t bytes = segment.ranges.offsets[index + 1] - begin;
      sources_.push_back(
          Source{SegmentReader::open_range(segment.file, segment.size, begin, bytes, count),
                 std::nullopt});
    }
    sources_.push_back(Source{std::nullopt, std::nullopt});
    uint64_t begin = uint64_t{index} << (32 - kMergeRangeBits);
    uint64_t end = uint64_t{index + 1} << (32 - kMergeRangeBits);
    auto by_hash = [](const PostingSlot& entry, uint64_t hash) { return entry.hash < hash; };
    for (size_t k = 0; k < merger.rest_runs_; ++k) {
      // A run outside this range may be going away on another thread.
      const RestRun& candidate = merger.rest_[k];
      if (candidate.parts_left.load(std::memory_order_relaxed) == 0) continue;
      if (index < candidate.first_part || index > candidate.last_part) continue;
      std::span<PostingSlot> run = merger.rest_[k].postings.entries();
      auto first = std::lower_bound(run.begin(), run.end(), begin, by_hash);
      auto last = std::lower_bound(first, run.end(), end, by_hash);
      if (first != last) rest_.push_back(run.subspan(first - run.begin(), last - first));
    }
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  ~Part() override {
    sources_.clear();
    merger_.part_done(index_);
  }

  std::optional<platform::Result<PostingList>> next() override;

 private:
  // One sorted source: a segment's records in the range, or the rest (no reader).
  struct Source {
    std::optional<SegmentReader> reader;
    std::optional<PostingList> ahead;
  };
  // (hash, source number); ties go to the lower number: segments in list
  // order, then the in-memory rest.
  using HeapItem = std::pair<uint32_t, uint32_t>;

  // Moves the next record of a source into its look-ahead; false at its end.
  platform::Result<bool> refill(uint32_t source);
  std::optional<PostingList> next_in_memory();

  SegmentMerger& merger_;
  size_t index_;
  std::vector<Source> sources_;
  std::vector<std::span<PostingSlot>> rest_;
  size_t rest_run_ = 0;
  size_t rest_pos_ = 0;
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap_;
  std::vector<uint32_t> at_hash_;  // the sources holding the hash being merged
  bool started_ = false;
  bool done_ = false;
};

std::optional<PostingList> SegmentMerger::Part::next_in_memory() {
  while (rest_run_ < rest_.size()) {
    std::span<PostingSlot> run = rest_[rest_run_];
    if (rest_pos_ < run.size()) {
      PostingSlot& entry = run[rest_pos_++];
      uint32_t hash = entry.hash;
      return PostingList{hash, entry.take_ids()};
    }
    ++rest_run_;
    rest_pos_ = 0;
  }
  return std::nullopt;
}

platform::Result<bool> SegmentMerger::Part::refill(uint32_t source) {
  Source& from = sources_[source];
  if (from.reader) {
    auto record = TRY(read_segment_record(*from.reader));
    from.ahead = std::move(record);
  } else {
    from.ahead = next_in_memory();
  }
  if (!from.ahead) {
    from.reader.reset();  // free a finished reader's buffer early
    return false;
  }
  heap_.emplace(from.ahead->hash, source);
  return true;
}

std::optional<platform::Result<PostingList>> SegmentMerger::Part::next() {
  auto fail = [&](platform::Error error) {
    done_ = true;
    return platform::Result<PostingList>(std::unexpected(std::move(error)));
  };
  if (!started_) {
    started_ = true;
    for (uint32_t source = 0; source < sources_.size(); ++source) {
      if (auto filled = refill(source); !filled) return fail(std::move(filled.error()));
    }
  }
  if (done_ || heap_.empty()) {
    done_ = true;
    return std::nullopt;
  }
  PostingList out;
  out.hash = heap_.top().first;
  // Every source at this hash first, so that the merged list is sized once: a common
  // n-gram's list gathers a record from each segment.
  at_hash_.clear();
  uint64_t total = 0;
  while (!heap_.empty() && heap_.top().first == out.hash) {
    uint32_t source = heap_.top().second;
    heap_.pop();
    at_hash_.push_back(source);
    total += sources_[source].ahead->doc_ids.size();
  }
  if (at_hash_.size() > 1) out.doc_ids.reserve(static_cast<uint32_t>(total));
  for (uint32_t source : at_hash_) {
    PostingList taken = std::move(*sources_[source].ahead);
    // Segment lists come sorted; lists in memory hold ids in insertion order.
    if (!std::is_sorted(taken.doc_ids.begin(), taken.doc_ids.end())) {
      std::sort(taken.doc_ids.begin(), taken.doc_ids.end());
    }
    if (at_hash_.size() == 1) {
      out.doc_ids = std::move(taken.doc_ids);
    } else {
      // Every part is sorted: merge it in rather than sorting the whole.
      uint32_t middle = out.doc_ids.size();
      out.doc_ids.append(taken.doc_ids.ids());
      if (middle > 0 && out.doc_ids.size() > middle &&
          out.doc_ids[middle - 1] > out.doc_ids[middle]) {
        std::inplace_merge(out.doc_ids.begin(), out.doc_ids.begin() + middle, out.doc_ids.end());
      }
    }
    if (auto filled = refill(source); !filled) return fail(std::move(filled.error()));
  }
  uint32_t* last = std::unique(out.doc_ids.begin(), out.doc_ids.end());
  if (last != out.doc_ids.end()) {
    // DocIdList has no erase; rebuild it, which only repeats across sources need.
    DocIdList distinct;
    distinct.reserve(static_cast<uint32_t>(last - out.doc_ids.begin()));
    for (uint32_t* p = out.doc_ids.begin(); p != last; ++p) distinct.push_back(*p);
    out.doc_ids = std::move(distinct);
  }
  return platform::Result<PostingList>(std::move(out));
}

platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(SpillableIndex& index) {
  SpillableIndex::Drained drained = index.drain();
  std::unique_ptr<SegmentMerger> merger(new SegmentMerger());
  merger->spill_dir_ = std::move(drained.spill_dir);
  // A part merging on its own thread holds its lists, its read buffers and the
  // allocator's room for them: about 8 MiB on a tree of 300,000 files. Under a small
  // limit fewer parts run at once (4 at 64 MiB); the merged bytes are the same.
  constexpr uint64_t kLimitPerPart = uint64_t{16} << 20;
  merger->parts_at_once_ = static_cast<unsigned>(
      std::clamp<uint64_t>(index.memory_limit_bytes() / kLimitPerPart, 2, 1024));
  if (drained.failure) return platform::fail(std::move(*drained.failure));

  merger->rest_runs_ = drained.rest.size();
  merger->rest_ = std::make_unique<SegmentMerger::RestRun[]>(drained.rest.size());
  for (size_t k = 0; k < drained.rest.size(); ++k) {
    SegmentMerger::RestRun& run = merger->rest_[k];
    run.postings = std::move(drained.rest[k]);
    std::span<PostingSlot> entries = run.postings.entries();
    if (entries.empty()) continue;
    run.first_part = merge_range_of(entries.front().hash);
    run.last_part = merge_range_of(entries.back().hash);
    run.parts_left = run.last_part - run.first_part + 1;
  }
  merger->segments_.reserve(drained.segments.size());
  for (SpillableIndex::Segment& segment : drained.segments) {
    auto reader = TRY(SegmentReader::open(merger->spill_dir_.dir(), segment.name));
    // Every segment holds a record: a file that cannot give its first one fails now.
    TRY(read_segment_record(reader));
    merger->segments_.push_back(
        SegmentMerger::Segment{reader.file(), reader.file_size(), std::move(segment.ranges)});
  }
  return merger;
}

std::unique_ptr<PostingStream> SegmentMerger::part(size_t index) {
  if (index >= kMergeRanges || taken_[index].exchange(true)) {
    platform::fatal("a merge part was taken twice");
  }
  return std::make_unique<Part>(*this, index);
}

void SegmentMerger::part_done(size_t index) {
  for (size_t k = 0; k < rest_runs_; ++k) {
    RestRun& run = rest_[k];
    if (run.parts_left.load(std::memory_order_relaxed) == 0) continue;
    if (index < run.first_part || index > run.last_part) continue;
    if (run.parts_left.fetch_sub(1, std::memory_order_acq_rel) == 1) run.postings = {};
  }
}

std::optional<platform::Result<PostingList>> SegmentMerger::next() {
  while (!done_) {
    if (!current_) {
      if (next_part_ == kMergeRanges) break;
      current_ = part(next_part_++);
    }
    auto item = current_->next();
    if (item) {
      if (!*item) done_ = true;
      return item;
    }
    current_.reset();
  }
  done_ = true;
  current_.reset();
  return std::nullopt;
}

}  // namespace brisq
