#include "brisq/postings/spill_writer.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "brisq/ordered_parts.hpp"
#include "platform/files.hpp"
#include "platform/positioned_write.hpp"

namespace brisq {
namespace {

// Sorts one entry's ids. They arrive in the order the workers took the map's lock,
// which is registration order but for the few files indexed at the same time: an
// insertion sort puts those few back in place, until it has moved ids several times
// over; past that the order is far off and a full sort is cheaper.
void sort_ids(std::span<uint32_t> ids) {
  size_t moves_left = 8 * ids.size();
  for (size_t i = 1; i < ids.size(); ++i) {
    uint32_t id = ids[i];
    size_t at = i;
    for (; at > 0 && ids[at - 1] > id && moves_left > 0; --at, --moves_left) ids[at] = ids[at - 1];
    ids[at] = id;
    if (moves_left == 0) {
      std::sort(ids.begin(), ids.end());
      return;
    }
  }
}

// The bytes of the entries' records.
uint64_t records_size(std::span<const PostingSlot> entries) {
  uint64_t bytes = 0;
  for (const PostingSlot& entry : entries) bytes += segment_record_size(entry.count);
  return bytes;
}

platform::Status write_run(SegmentWriter& writer, SortedPostings& run) {
  std::vector<uint32_t> scratch;
  for (PostingSlot& entry : run.entries()) {
    std::span<uint32_t> ids = entry.ids(scratch);
    sort_ids(ids);
    TRY(writer.write_record(entry.hash, ids));
  }
  return {};
}

platform::Result<SegmentWriter> create_writer(const platform::HeldDir& dir, const std::string& name,
                                              uint64_t count) {
  auto writer = TRY(SegmentWriter::create(dir, name));
  TRY(writer.write_count(static_cast<uint32_t>(count)));
  return writer;
}

// Through the write buffer, one table after the other; a table's run lives only
// while it is written.
platform::Result<SegmentRanges> write_in_one_thread(const platform::HeldDir& dir,
                                                    const std::string& name,
                                                    std::vector<PostingTable>& tables,
                                                    uint64_t count) {
  auto writer = TRY(create_writer(dir, name, count));
  for (PostingTable& table : tables) {
    SortedPostings run = table.into_sorted();
    TRY(write_run(writer, run));
  }
  TRY(writer.flush());
  return writer.take_ranges();
}

// A stretch of one run's entries, written on its own to its place in the file.
struct Slice {
  size_t run;
  size_t begin;
  size_t end;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint32_t first_record = 0;
};

// The runs are cut into this many slices each, so that the threads finish together.
constexpr size_t kSlicesPerRun = 4;

// The sorted runs of a spill, cut into slices whose places in the file are known.
struct SlicedRuns {
  std::vector<SortedPostings> runs;
  std::vector<Slice> slices;
  uint64_t file_size = 0;
  uint32_t count = 0;
};

// Empties the tables into sorted runs on all threads, sizing each slice (the ids are
// sorted as they are written, while their lists are in the cache).
SlicedRuns sort_in_slices(std::vector<PostingTable>& tables, unsigned threads) {
  SlicedRuns sorted;
  sorted.runs.resize(tables.size());
  sorted.slices.resize(tables.size() * kSlicesPerRun);
  (void)run_on_threads(tables.size(), threads, [&](size_t i) -> platform::Status {
    sorted.runs[i] = tables[i].into_sorted();
    std::span<PostingSlot> entries = sorted.runs[i].entries();
    for (size_t k = 0; k < kSlicesPerRun; ++k) {
      Slice& slice = sorted.slices[i * kSlicesPerRun + k];
      slice = {i, entries.size() * k / kSlicesPerRun, entries.size() * (k + 1) / kSlicesPerRun};
      slice.size = records_size(entries.subspan(slice.begin, slice.end - slice.begin));
    }
    return {};
  });
  sorted.file_size = sizeof sorted.count;
  for (Slice& slice : sorted.slices) {
    slice.offset = sorted.file_size;
    slice.first_record = sorted.count;
    sorted.file_size += slice.size;
    sorted.count += static_cast<uint32_t>(slice.end - slice.begin);
  }
  return sorted;
}

// Each slice's records go through a buffer of this size to their place in the file.
constexpr size_t kSliceBufferBytes = size_t{512} << 10;

// Writes the slices at their places on all threads; a run, and its bytes in the
// process's memory, go with its last slice.
platform::Result<SegmentRanges> lay_out(SlicedRuns& sorted, int fd, unsigned threads) {
  TRY(platform::write_all_at(fd, std::as_bytes(std::span(&sorted.count, 1)), 0));
  std::vector<std::optional<SegmentRecordPlacer>> placed(sorted.slices.size());
  std::vector<std::atomic<size_t>> slices_left(sorted.runs.size());
  for (std::atomic<size_t>& left : slices_left) left.store(kSlicesPerRun);
  TRY(run_on_threads(sorted.slices.size(), threads, [&](size_t k) -> platform::Status {
    const Slice& slice = sorted.slices[k];
    // Not zeroed: every byte written is placed first.
    size_t room = static_cast<size_t>(std::min<uint64_t>(slice.size, kSliceBufferBytes));
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(room);
    SegmentRecordPlacer& placer =
        placed[k].emplace(std::span(buffer.get(), room), slice.offset, slice.first_record);
    uint64_t flushed = slice.offset;
    auto flush = [&]() -> platform::Status {
      size_t filled = static_cast<size_t>(placer.offset() - flushed);
      TRY(platform::write_all_at(fd, std::span(buffer.get(), filled), flushed));
      flushed = placer.offset();
      placer.move_to(std::span(buffer.get(), room));
      return {};
    };
    platform::Status written;
    std::vector<uint32_t> scratch;
    SortedPostings& run = sorted.runs[slice.run];
    for (PostingSlot& entry : run.entries().subspan(slice.begin, slice.end - slice.begin)) {
      uint64_t size = segment_record_size(entry.count);
      if (size > placer.room()) {
        if (written = flush(); !written) break;
        if (size > room) {
          room = static_cast<size_t>(size);
          buffer = std::make_unique_for_overwrite<std::byte[]>(room);
          placer.move_to(std::span(buffer.get(), room));
        }
      }
      std::span<uint32_t> ids = entry.ids(scratch);
      sort_ids(ids);
      placer.add(entry.hash, ids);
    }
    if (written) written = flush();
    if (slices_left[slice.run].fetch_sub(1, std::memory_order_acq_rel) == 1) run = SortedPostings();
    return written;
  }));
  SegmentRanges ranges;
  for (const std::optional<SegmentRecordPlacer>& placer : placed) placer->begin_ranges(ranges);
  ranges.begin_through(kMergeRanges, sorted.file_size, sorted.count);
  return ranges;
}

}  // namespace

platform::Result<SegmentRanges> write_spill_segment(const platform::HeldDir& dir,
                                                    const std::string& name,
                                                    std::vector<PostingTable>& tables,
                                                    unsigned threads) {
  uint32_t count = 0;
  for (const PostingTable& table : tables) count += static_cast<uint32_t>(table.size());
  if (threads <= 1) return write_in_one_thread(dir, name, tables, count);

  auto fd = TRY(create_segment_file(dir, name));
  SlicedRuns sorted = sort_in_slices(tables, threads);
  return lay_out(sorted, fd.get(), threads);
}

}  // namespace brisq
