#include "brisq/index_files/postings_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "brisq/index_files/streaming_format.hpp"

namespace brisq {
namespace {

// Records encoded but not yet written, with their share of the n-gram table.
struct EncodedRecords {
  std::string bytes;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> sizes;
  uint64_t total = 0;
  // What ended the encoding early, after the records above.
  std::optional<platform::Error> error;
};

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
    prefix_.assign(1, 0);  // no compression
    append_varint(prefix_, payload_.size());
    out.bytes.append(prefix_.begin(), prefix_.end());
    out.bytes.append(payload_.begin(), payload_.end());
    out.hashes.push_back(list.hash);
    out.sizes.push_back(static_cast<uint32_t>(size));
    out.total += size;
    return true;
  }

  std::vector<uint8_t> payload_;
  std::vector<uint8_t> prefix_;
};

// Encoded bytes go out in pieces of this size on the one-thread road.
constexpr size_t kFlushBytes = 1 << 20;

platform::Result<PostingsSummary> write_in_one_thread(
    PostingStream& postings, const std::function<platform::Status(std::string_view)>& write) {
  RecordEncoder encoder;
  EncodedRecords pending;
  bool more = true;
  while (more) {
    more = encoder.encode(postings, pending, kFlushBytes);
    if (pending.error) return platform::fail(std::move(*pending.error));
    TRY(write(pending.bytes));
    pending.bytes.clear();
  }
  return PostingsSummary{std::move(pending.hashes), std::move(pending.sizes), pending.total};
}

// Parts are claimed in order by the encoding threads, at most `window` ahead of the
// one being written; the calling thread writes them as they come due.
class OrderedParts {
 public:
  OrderedParts(PostingStream& postings, size_t window)
      : postings_{postings}, parts_{postings.part_count()}, slots_(window) {}

  void encode_parts() {
    RecordEncoder encoder;
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(
          lock, [&] { return stop_ || claimed_ >= parts_ || claimed_ < written_ + slots_.size(); });
      if (stop_ || claimed_ >= parts_) return;
      size_t index = claimed_++;
      lock.unlock();
      EncodedRecords records;
      {
        std::unique_ptr<PostingStream> part = postings_.part(index);
        encoder.encode(*part, records, SIZE_MAX);
      }
      lock.lock();
      slots_[index % slots_.size()] = std::move(records);
      changed_.notify_all();
    }
  }

  platform::Result<PostingsSummary> write_parts(
      const std::function<platform::Status(std::string_view)>& write) {
    PostingsSummary summary;
    for (size_t index = 0; index < parts_; ++index) {
      EncodedRecords records;
      {
        std::unique_lock lock(mutex_);
        std::optional<EncodedRecords>& slot = slots_[index % slots_.size()];
        changed_.wait(lock, [&] { return slot.has_value(); });
        records = std::move(*slot);
        slot.reset();
        written_ = index + 1;
        changed_.notify_all();
      }
      if (records.error) return platform::fail(std::move(*records.error));
      TRY(write(records.bytes));
      summary.hashes.insert(summary.hashes.end(), records.hashes.begin(), records.hashes.end());
      summary.sizes.insert(summary.sizes.end(), records.sizes.begin(), records.sizes.end());
      summary.total += records.total;
    }
    return summary;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  PostingStream& postings_;
  size_t parts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<EncodedRecords>> slots_;
  size_t claimed_ = 0;
  size_t written_ = 0;
  bool stop_ = false;
};

}  // namespace

platform::Result<PostingsSummary> write_posting_records(
    PostingStream& postings, unsigned threads,
    const std::function<platform::Status(std::string_view)>& write) {
  if (threads <= 1 || postings.part_count() == 0) return write_in_one_thread(postings, write);

  OrderedParts parts(postings, size_t{threads} * 2);
  std::vector<std::thread> encoders;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      encoders.emplace_back([&] { parts.encode_parts(); });
    } catch (const std::system_error&) {
      break;  // fewer encoders
    }
  }
  if (encoders.empty()) return write_in_one_thread(postings, write);
  auto summary = parts.write_parts(write);
  parts.stop();
  for (std::thread& encoder : encoders) encoder.join();
  return summary;
}

}  // namespace brisq
