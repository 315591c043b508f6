#include "brisq/index_files/table_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "brisq/buffer_shelf.hpp"
#include "brisq/index_files/streaming_format.hpp"
#include "brisq/ordered_parts.hpp"
#include "platform/dir_at.hpp"
#include "platform/files.hpp"
#include "platform/positioned_read.hpp"
#include "platform/positioned_write.hpp"
#include "platform/system_info.hpp"

namespace brisq {
namespace {

constexpr size_t kTableRunsBuffer = 1 << 20;

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span(values));
}

// One stored run read back, into buffers kept from run to run.
struct LoadedRun {
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> sizes;
};

platform::Status load_run(int fd, const StoredRun& run, LoadedRun& into) {
  into.hashes.resize(run.count);
  into.sizes.resize(run.count);
  size_t length = run.count * sizeof(uint32_t);
  TRY(platform::read_exact_at(fd, std::span(reinterpret_cast<uint8_t*>(into.hashes.data()), length),
                              run.at));
  return platform::read_exact_at(
      fd, std::span(reinterpret_cast<uint8_t*>(into.sizes.data()), length), run.at + length);
}

// Where a run's table entries start: the number of entries before it, and the place
// of its first record in postings.bin.
struct RunStart {
  uint64_t entry;
  uint64_t offset;
};

std::vector<RunStart> run_starts(std::span<const StoredRun> runs) {
  std::vector<RunStart> starts;
  RunStart next{0, 0};
  for (const StoredRun& run : runs) {
    starts.push_back(next);
    next.entry += run.count;
    next.offset += run.bytes;
  }
  return starts;
}

// Each group's table entries go through a buffer of this size to their place in the
// file.
constexpr size_t kTableBufferBytes = 512 << 10;

// One stored run's entries encoded piece by piece into `buffer` and written from byte
// `at` of the file on.
platform::Status write_run_entries(int fd, const LoadedRun& run, bool wide, uint64_t offset,
                                   uint64_t at, std::vector<std::byte>& buffer) {
  size_t entry_size = wide ? kWideEntrySize : kNarrowEntrySize;
  size_t per_piece = kTableBufferBytes / entry_size;
  for (size_t begin = 0; begin < run.hashes.size(); begin += per_piece) {
    size_t count = std::min(per_piece, run.hashes.size() - begin);
    buffer.resize(count * entry_size);
    offset = encode_table_entries(buffer, wide, std::span(run.hashes).subspan(begin, count),
                                  std::span(run.sizes).subspan(begin, count), offset);
    TRY(platform::write_all_at(fd, buffer, at));
    at += buffer.size();
  }
  return {};
}

}  // namespace

TableRunsWriter::TableRunsWriter(platform::Fd file, platform::HeldDir dir)
    : out_{std::move(file), kTableRunsBuffer}, dir_{std::move(dir)} {}

platform::Result<TableRunsWriter> TableRunsWriter::create(const platform::HeldDir& dir) {
  auto fd =
      TRY(platform::with_context(platform::create_new_read_write_at(dir.fd(), kTableRunsFile, 0644),
                                 "failed to create table runs file"));
  return TableRunsWriter(std::move(fd), dir);
}

platform::Status TableRunsWriter::keep(const TableRun& run) {
  runs_.push_back(StoredRun{at_, run.hashes.size(), run.bytes});
  TRY(out_.write(bytes_of(run.hashes)));
  TRY(out_.write(bytes_of(run.sizes)));
  at_ += run.hashes.size() * 2 * sizeof(uint32_t);
  return {};
}

platform::Result<TableRuns> TableRunsWriter::finish() {
  auto file = TRY(out_.release());
  return TableRuns{std::move(runs_), std::move(file), std::move(dir_)};
}

// The table's runs encoded and written in groups on all threads, each at its place in
// the file through its own buffer (one write at a time per file, but no page of a shared
// map faulted in for every 4 KiB), then the zeros up to the archive, and the archive.
platform::Status write_index_file(const platform::HeldDir& dir, const std::string& name,
                                  TableRuns runs, const PostingsSummary& postings,
                                  std::string_view archive) {
  uint64_t count = postings.count;
  if (count > kMaxEntryCount)
    return platform::fail(
        fmt::format("index too large: {} ngram entries exceed the u32 count field", count));
  StreamHeader header;
  header.wide = needs_wide_header(postings.total, count);
  header.entry_count = static_cast<uint32_t>(count);
  header.metadata_offset = metadata_offset_for(header.wide, count);
  std::vector<RunStart> starts = run_starts(runs.runs);

  auto fd = TRY(platform::with_context(platform::create_truncate_at(dir.fd(), name, 0644),
                                       "failed to create index file"));
  std::string head = encode_stream_header(header);
  TRY(platform::write_all_at(fd.get(), std::as_bytes(std::span(head)), 0));
  uint64_t entry_size = header.wide ? kWideEntrySize : kNarrowEntrySize;
  // Runs in groups of a few megabytes of entries, each group on one thread: a run
  // alone is often too short to be worth a thread's turn.
  constexpr uint64_t kGroupBytes = 4 << 20;
  std::vector<size_t> group_ends;
  for (size_t i = 0, entries = 0; i < runs.runs.size(); ++i) {
    entries += runs.runs[i].count;
    if (entries * entry_size >= kGroupBytes || i + 1 == runs.runs.size()) {
      group_ends.push_back(i + 1);
      entries = 0;
    }
  }
  struct GroupBuffers {
    LoadedRun run;
    std::vector<std::byte> entries;
  };
  BufferShelf<GroupBuffers> shelf;
  auto write_group = [&](size_t group, GroupBuffers& buffers) -> platform::Status {
    for (size_t i = group == 0 ? 0 : group_ends[group - 1]; i < group_ends[group]; ++i) {
      TRY(load_run(runs.file.get(), runs.runs[i], buffers.run));
      TRY(write_run_entries(fd.get(), buffers.run, header.wide, starts[i].offset,
                            head.size() + starts[i].entry * entry_size, buffers.entries));
    }
    return {};
  };
  TRY(run_on_threads(group_ends.size(), platform::available_processors(), [&](size_t group) {
    GroupBuffers buffers = shelf.take();
    platform::Status written = write_group(group, buffers);
    shelf.give_back(std::move(buffers));
    return written;
  }));
  uint64_t table_end = table_end_for(header.wide, count);
  std::vector<std::byte> zeros(header.metadata_offset - table_end);
  TRY(platform::write_all_at(fd.get(), zeros, table_end));
  TRY(platform::write_all_at(fd.get(), std::as_bytes(std::span(archive)), header.metadata_offset));
  TRY(platform::sync(fd.get()));
  runs.file.reset();
  return platform::remove_file_at(runs.dir.fd(), kTableRunsFile);
}

}  // namespace brisq
