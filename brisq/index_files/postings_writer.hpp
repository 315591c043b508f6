#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "brisq/postings/posting_stream.hpp"
#include "platform/error.hpp"

namespace brisq {

// What the n-gram table of index.bin needs of postings.bin: each hash in stream
// order with its record size, and the file's total size.
struct PostingsSummary {
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> sizes;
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
