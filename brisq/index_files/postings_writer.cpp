#include "brisq/index_files/postings_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "brisq/buffer_shelf.hpp"
#include "brisq/index_files/streaming_format.hpp"
#include "brisq/ordered_parts.hpp"
#include "brisq/varint.hpp"

namespace brisq {
namespace {

// Records encoded but not yet written, with their share of the n-gram table.
struct EncodedRecords {
  std::string bytes;
  TableRun table;
  // What ended the encoding early, after the records above.
  std::optional<platform::Error> error;

  // Empty again, keeping the buffers' room.
  void clear() {
    bytes.clear();
    table.hashes.clear();
    table.sizes.clear();
    table.bytes = 0;
    error.reset();
  }
};

// Writes encoded records and hands their table run on; counts them in `summary`.
platform::Status hand_over(EncodedRecords& records,
                           const std::function<platform::Status(std::string_view)>& write,
                           const TableRunSink& keep_run, PostingsSummary& summary) {
  if (records.error) return platform::fail(std::move(*records.error));
  TRY(write(records.bytes));
  TRY(keep_run(records.table));
  summary.count += records.table.hashes.size();
  summary.total += records.table.bytes;
  return {};
}

// Turns posting lists into records; keeps its buffers from list to list.
class RecordEncoder {
 public:
  // Encodes items until the stream ends (false), an error item or an oversized record
  // (out.error), or out.bytes reaching flush_at (true).
  bool encode(PostingStream& postings, EncodedRecords& out, size_t flush_at) {
    while (out.bytes.size() < flush_at) {
      auto item = postings.next();
      if (!item) return false;
      if (!*item) {
        out.error = std::move(item->error());
        return false;
      }
      if (!add(**item, out)) return false;
    }
    return true;
  }

 private:
  bool add(PostingList& list, EncodedRecords& out) {
    // The merge hands lists over sorted; check before paying for a sort.
    if (!std::is_sorted(list.doc_ids.begin(), list.doc_ids.end())) {
      std::sort(list.doc_ids.begin(), list.doc_ids.end());
    }
    encode_posting_payload(list.doc_ids.ids(), payload_);
    uint64_t size = posting_record_size(payload_.size());
    if (size > kMaxRecordSize) {
      out.error = platform::Error(
          fmt::format("single posting list too large ({} bytes), maximum is 4GB", size));
      return false;
    }
    uint8_t head[1 + varint::kMaxBytes64] = {0};  // 0: no compression
    uint8_t* head_end = varint::encode(head + 1, payload_.size());
    out.bytes.append(reinterpret_cast<const char*>(head), static_cast<size_t>(head_end - head));
    out.bytes.append(payload_.begin(), payload_.end());
    out.table.hashes.push_back(list.hash);
    out.table.sizes.push_back(static_cast<uint32_t>(size));
    out.table.bytes += size;
    return true;
  }

  std::vector<uint8_t> payload_;
};

// Encoded bytes and their table run go out in pieces of this size on the one-thread
// road.
constexpr size_t kFlushBytes = 1 << 20;
// A rare huge part's buffers are not worth keeping for the parts after it.
constexpr size_t kMaxKeptBytes = 8 << 20;

platform::Result<PostingsSummary> write_in_one_thread(
    PostingStream& postings, const std::function<platform::Status(std::string_view)>& write,
    const TableRunSink& keep_run) {
  RecordEncoder encoder;
  EncodedRecords pending;
  PostingsSummary summary;
  bool more = true;
  while (more) {
    more = encoder.encode(postings, pending, kFlushBytes);
    TRY(hand_over(pending, write, keep_run, summary));
    pending.clear();
  }
  return summary;
}

}  // namespace

platform::Result<PostingsSummary> write_posting_records(
    PostingStream& postings, unsigned threads,
    const std::function<platform::Status(std::string_view)>& write, const TableRunSink& keep_run) {
  if (postings.parts_at_once() != 0) threads = std::min(threads, postings.parts_at_once());
  if (threads <= 1 || postings.part_count() == 0)
    return write_in_one_thread(postings, write, keep_run);

  PostingsSummary summary;
  BufferShelf<EncodedRecords> shelf;
  auto encode = [&](size_t index) {
    EncodedRecords records = shelf.take();
    records.clear();
    RecordEncoder encoder;
    std::unique_ptr<PostingStream> part = postings.part(index);
    encoder.encode(*part, records, SIZE_MAX);
    return records;
  };
  auto write_part = [&](size_t, EncodedRecords records) -> platform::Status {
    TRY(hand_over(records, write, keep_run, summary));
    if (records.bytes.capacity() <= kMaxKeptBytes) shelf.give_back(std::move(records));
    return {};
  };
  TRY(make_and_use_in_order(postings.part_count(), threads, encode, write_part));
  return summary;
}

}  // namespace brisq
