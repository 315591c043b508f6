#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "brisq/postings/posting_stream.hpp"
#include "platform/error.hpp"

namespace brisq {

// A stretch of postings.bin's records, for the n-gram table of index.bin: each
// hash in stream order with its record size, and their sum.
struct TableRun {
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> sizes;
  uint64_t bytes = 0;
};

// What the n-gram table needs of postings.bin: its runs in stream order (one per
// part of the stream; kept apart so the writer never joins them), the number of
// records and the file's total size.
struct PostingsSummary {
  std::vector<TableRun> runs;
  uint64_t count = 0;
  uint64_t total = 0;
};

// Encodes every list of `postings` as a postings.bin record (lists sorted first
// when they are not) and hands the bytes to `write` in stream order. A stream that
// splits into parts is merged and encoded on `threads` threads, a bounded number
// of parts ahead of the one being written, so the bytes are the same as on one.
// The first error item, or a record too large for the table, ends the call.
platform::Result<PostingsSummary> write_posting_records(
    PostingStream& postings, unsigned threads,
    const std::function<platform::Status(std::string_view)>& write);

}  // namespace brisq
