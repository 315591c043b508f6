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

// Takes the n-gram table's runs in stream order, each once its records are written:
// one per part of the stream, or per piece of about a megabyte of records on one
// thread. The run is reused afterwards, so what is kept must be copied out.
using TableRunSink = std::function<platform::Status(const TableRun&)>;

// What the n-gram table needs of postings.bin besides its runs: the number of
// records and the file's total size.
struct PostingsSummary {
  uint64_t count = 0;
  uint64_t total = 0;
};

// Encodes every list of `postings` as a postings.bin record (lists sorted first
// when they are not), hands the bytes to `write` in stream order and the table's
// runs to `keep_run` after them. A stream that splits into parts is merged and
// encoded on `threads` threads, a bounded number of parts ahead of the one being
// written, so the bytes are the same as on one. The first error item, or a record
// too large for the table, ends the call.
platform::Result<PostingsSummary> write_posting_records(
    PostingStream& postings, unsigned threads,
    const std::function<platform::Status(std::string_view)>& write, const TableRunSink& keep_run);

}  // namespace brisq
