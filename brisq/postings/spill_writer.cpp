#include "brisq/postings/spill_writer.hpp"

#include <algorithm>

#include "brisq/postings/ordered_parts.hpp"

namespace brisq {
namespace {

// Hands each entry of a sorted run to `record` as (hash, ids ascending). Ids arrive
// mostly in registration order; only what is not gets sorted.
template <class Record>
platform::Status for_each_record(SortedPostings& run, Record record) {
  for (PostingSlot& entry : run.entries()) {
    std::span<uint32_t> ids = entry.ids();
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    TRY(record(entry.hash, std::span<const uint32_t>(ids)));
  }
  return {};
}

platform::Status write_in_one_thread(SegmentWriter& writer, std::vector<PostingTable>& tables) {
  for (PostingTable& table : tables) {
    SortedPostings run = table.into_sorted();
    TRY(for_each_record(run, [&](uint32_t hash, std::span<const uint32_t> ids) {
      return writer.write_record(hash, ids);
    }));
  }
  return {};
}

}  // namespace

platform::Result<SegmentRanges> write_spill_segment(const std::filesystem::path& path,
                                                    std::vector<PostingTable>& tables,
                                                    unsigned threads) {
  uint64_t count = 0;
  for (const PostingTable& table : tables) count += table.size();

  auto writer = TRY(SegmentWriter::create(path));
  TRY(writer.write_count(static_cast<uint32_t>(count)));
  if (threads <= 1) {
    TRY(write_in_one_thread(writer, tables));
  } else {
    auto encode = [&](size_t i) {
      SegmentRecords records;
      SortedPostings run = tables[i].into_sorted();
      (void)for_each_record(run, [&](uint32_t hash, std::span<const uint32_t> ids) {
        records.add(hash, ids);
        return platform::Status{};
      });
      return records;
    };
    TRY(make_and_use_in_order(
        tables.size(), threads, encode,
        [&](size_t, const SegmentRecords& records) { return writer.write_records(records); }));
  }
  TRY(writer.flush());
  return writer.take_ranges();
}

}  // namespace brisq
