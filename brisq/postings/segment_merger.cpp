#include "brisq/postings/segment_merger.hpp"

#include <algorithm>

namespace brisq {

platform::Result<std::unique_ptr<SegmentMerger>> into_segment_merger(SpillableIndex& index) {
  SpillableIndex::Drained drained = index.drain();
  if (drained.failure) return platform::fail(std::move(*drained.failure));

  std::unique_ptr<SegmentMerger> merger(new SegmentMerger());
  merger->spill_dir_ = std::move(drained.spill_dir);
  merger->rest_ = std::move(drained.rest);
  merger->sources_.reserve(drained.segments.size() + 1);
  for (const std::filesystem::path& path : drained.segments) {
    auto reader = TRY(SegmentReader::open(path));
    merger->sources_.push_back(SegmentMerger::Source{std::move(reader), std::nullopt});
  }
  merger->sources_.push_back(SegmentMerger::Source{std::nullopt, std::nullopt});
  for (uint32_t source = 0; source < merger->sources_.size(); ++source) {
    TRY(merger->refill(source));
  }
  return merger;
}

std::optional<PostingList> SegmentMerger::next_in_memory() {
  while (rest_run_ < rest_.size()) {
    std::span<PostingList> run = rest_[rest_run_].entries();
    if (rest_pos_ < run.size()) return std::move(run[rest_pos_++]);
    rest_[rest_run_] = SortedPostings();
    ++rest_run_;
    rest_pos_ = 0;
  }
  return std::nullopt;
}

platform::Result<bool> SegmentMerger::refill(uint32_t source) {
  Source& from = sources_[source];
  if (from.reader) {
    auto record = TRY(read_segment_record(*from.reader));
    from.ahead = std::move(record);
  } else {
    from.ahead = next_in_memory();
  }
  if (!from.ahead) {
    from.reader.reset();  // close a finished segment early
    return false;
  }
  heap_.emplace(from.ahead->hash, source);
  return true;
}

std::optional<platform::Result<PostingList>> SegmentMerger::next() {
  if (done_ || heap_.empty()) {
    done_ = true;
    return std::nullopt;
  }
  PostingList out;
  out.hash = heap_.top().first;
  size_t parts = 0;
  while (!heap_.empty() && heap_.top().first == out.hash) {
    uint32_t source = heap_.top().second;
    heap_.pop();
    PostingList taken = std::move(*sources_[source].ahead);
    // Segment lists come sorted; lists in memory hold ids in insertion order.
    if (!std::is_sorted(taken.doc_ids.begin(), taken.doc_ids.end())) {
      std::sort(taken.doc_ids.begin(), taken.doc_ids.end());
    }
    if (parts++ == 0) {
      out.doc_ids = std::move(taken.doc_ids);
    } else {
      // Every part is sorted: merge it in rather than sorting the whole.
      uint32_t middle = out.doc_ids.size();
      out.doc_ids.append(taken.doc_ids.ids());
      if (out.doc_ids[middle - 1] > out.doc_ids[middle]) {
        std::inplace_merge(out.doc_ids.begin(), out.doc_ids.begin() + middle, out.doc_ids.end());
      }
    }
    if (auto filled = refill(source); !filled) {
      done_ = true;
      return platform::Result<PostingList>(std::unexpected(std::move(filled.error())));
    }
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

}  // namespace brisq
