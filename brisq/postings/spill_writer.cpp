#include "brisq/postings/spill_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "brisq/postings/ordered_parts.hpp"
#include "platform/files.hpp"
#include "platform/positioned_write.hpp"

namespace brisq {
namespace {

// Sorts each entry's ids (they arrive mostly in registration order, so only what is
// not sorted gets sorted); returns the bytes of the entries' records.
uint64_t sort_ids(std::span<PostingSlot> entries) {
  uint64_t bytes = 0;
  for (PostingSlot& entry : entries) {
    std::span<uint32_t> ids = entry.ids();
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    bytes += segment_record_size(ids.size());
  }
  return bytes;
}

platform::Status write_run(SegmentWriter& writer, SortedPostings& run) {
  for (const PostingSlot& entry : run.entries()) TRY(writer.write_record(entry.hash, entry.ids()));
  return {};
}

platform::Result<SegmentWriter> create_writer(const std::filesystem::path& path, uint64_t count) {
  auto writer = TRY(SegmentWriter::create(path));
  TRY(writer.write_count(static_cast<uint32_t>(count)));
  return writer;
}

// Through the write buffer, one table after the other; a table's run lives only
// while it is written.
platform::Result<SegmentRanges> write_in_one_thread(const std::filesystem::path& path,
                                                    std::vector<PostingTable>& tables,
                                                    uint64_t count) {
  auto writer = TRY(create_writer(path, count));
  for (PostingTable& table : tables) {
    SortedPostings run = table.into_sorted();
    sort_ids(run.entries());
    TRY(write_run(writer, run));
  }
  TRY(writer.flush());
  return writer.take_ranges();
}

// A stretch of one run's entries, laid out on its own in the mapped file.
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

// Empties the tables into sorted runs on all threads, sizing each slice.
SlicedRuns sort_in_slices(std::vector<PostingTable>& tables, unsigned threads) {
  SlicedRuns sorted;
  sorted.runs.resize(tables.size());
  sorted.slices.resize(tables.size() * kSlicesPerRun);
  run_on_threads(tables.size(), threads, [&](size_t i) {
    sorted.runs[i] = tables[i].into_sorted();
    std::span<PostingSlot> entries = sorted.runs[i].entries();
    for (size_t k = 0; k < kSlicesPerRun; ++k) {
      Slice& slice = sorted.slices[i * kSlicesPerRun + k];
      slice = {i, entries.size() * k / kSlicesPerRun, entries.size() * (k + 1) / kSlicesPerRun};
      slice.size = sort_ids(entries.subspan(slice.begin, slice.end - slice.begin));
    }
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
  std::mutex failure_mutex;
  std::optional<platform::Error> failure;
  run_on_threads(sorted.slices.size(), threads, [&](size_t k) {
    const Slice& slice = sorted.slices[k];
    std::vector<std::byte> buffer(std::min<uint64_t>(slice.size, kSliceBufferBytes));
    SegmentRecordPlacer& placer = placed[k].emplace(buffer, slice.offset, slice.first_record);
    uint64_t flushed = slice.offset;
    auto flush = [&]() -> platform::Status {
      size_t filled = static_cast<size_t>(placer.offset() - flushed);
      TRY(platform::write_all_at(fd, std::span(buffer).first(filled), flushed));
      flushed = placer.offset();
      placer.move_to(buffer);
      return {};
    };
    platform::Status written;
    SortedPostings& run = sorted.runs[slice.run];
    for (const PostingSlot& entry : run.entries().subspan(slice.begin, slice.end - slice.begin)) {
      uint64_t size = segment_record_size(entry.count);
      if (size > placer.room()) {
        if (written = flush(); !written) break;
        if (size > buffer.size()) {
          buffer.resize(size);
          placer.move_to(buffer);
        }
      }
      placer.add(entry.hash, entry.ids());
    }
    if (written) written = flush();
    if (!written) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(written.error());
    }
    if (slices_left[slice.run].fetch_sub(1, std::memory_order_acq_rel) == 1) run = SortedPostings();
  });
  if (failure) return platform::fail(std::move(*failure));
  SegmentRanges ranges;
  for (const std::optional<SegmentRecordPlacer>& placer : placed) placer->begin_ranges(ranges);
  ranges.begin_through(kMergeRanges, sorted.file_size, sorted.count);
  return ranges;
}

}  // namespace

platform::Result<SegmentRanges> write_spill_segment(const std::filesystem::path& path,
                                                    std::vector<PostingTable>& tables,
                                                    unsigned threads) {
  uint32_t count = 0;
  for (const PostingTable& table : tables) count += static_cast<uint32_t>(table.size());
  if (threads <= 1) return write_in_one_thread(path, tables, count);

  auto fd =
      TRY(platform::with_context(platform::create_truncate(path),
                                 fmt::format("failed to create spill file: {}", path.string())));
  SlicedRuns sorted = sort_in_slices(tables, threads);
  return lay_out(sorted, fd.get(), threads);
}

}  // namespace brisq
