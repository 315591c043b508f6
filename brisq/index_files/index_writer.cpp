// The writer streams: posting lists go to postings.bin as the merge yields them (merged
// and encoded range by range on all threads when the merge allows, written in order), and
// only the hash and record size of each n-gram (8 bytes) stay in memory until the table
// of index.bin is written. Everything goes into a fresh staging directory, flushed to
// the disk, with metadata.json last; a rename then publishes the whole directory, so a
// reader never sees a half-written index under the final name.

#include "brisq/index_files/index_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "brisq/definitions/definition_index_cache.hpp"
#include "brisq/definitions/definition_index_writer.hpp"
#include "brisq/index_files/buffer_shelf.hpp"
#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/index_install.hpp"
#include "brisq/index_files/postings_writer.hpp"
#include "brisq/index_files/serialization.hpp"
#include "brisq/index_files/streaming_format.hpp"
#include "brisq/owned_dirs.hpp"
#include "brisq/postings/ordered_parts.hpp"
#include "platform/buffered_writer.hpp"
#include "platform/files.hpp"
#include "platform/positioned_read.hpp"
#include "platform/positioned_write.hpp"
#include "platform/system_info.hpp"

namespace brisq {
namespace {

using std::filesystem::path;

constexpr size_t kPostingsBuffer = 4 << 20;
constexpr size_t kIndexBuffer = 1 << 20;

// Removes the staging directory unless the index was installed from it.
class StagingGuard {
 public:
  explicit StagingGuard(path dir) : dir_{std::move(dir)} {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    if (armed_) remove_owned_dir(dir_);
  }
  void release() { armed_ = false; }

 private:
  path dir_;
  bool armed_ = true;
};

// The n-gram table's runs wait in a file of the staging directory, not in memory,
// until index.bin is written: at 8 bytes an n-gram they would outgrow a small memory
// limit on a large tree. Each run is its hashes, then its record sizes (u32, in this
// machine's order); the file goes once index.bin is written.
constexpr char kTableRunsFile[] = "table-runs.tmp";
constexpr size_t kTableRunsBuffer = 1 << 20;

// Where one run's entries are in the runs file.
struct StoredRun {
  uint64_t at;
  uint64_t count;
  uint64_t bytes;  // of its records in postings.bin
};

// postings.bin written in full; it is waited for while index.bin is written.
struct WrittenPostings {
  PostingsSummary summary;
  platform::Fd file;
  std::vector<StoredRun> runs;
  platform::Fd table;
};

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span(values));
}

platform::Result<WrittenPostings> write_postings(const path& file, const path& runs_file,
                                                 PostingStream& postings) {
  auto fd = TRY(
      platform::with_context(platform::create_truncate(file), "failed to create postings file"));
  auto runs_fd = TRY(platform::with_context(platform::create_truncate_read_write(runs_file),
                                            "failed to create postings file"));
  platform::BufferedWriter out(std::move(fd), kPostingsBuffer);
  platform::BufferedWriter runs_out(std::move(runs_fd), kTableRunsBuffer);
  std::vector<StoredRun> runs;
  uint64_t at = 0;
  auto keep_run = [&](const TableRun& run) -> platform::Status {
    runs.push_back(StoredRun{at, run.hashes.size(), run.bytes});
    TRY(runs_out.write(bytes_of(run.hashes)));
    TRY(runs_out.write(bytes_of(run.sizes)));
    at += run.hashes.size() * 2 * sizeof(uint32_t);
    return {};
  };
  auto summary = TRY(write_posting_records(
      postings, platform::available_processors(),
      [&](std::string_view bytes) { return out.write(bytes); }, keep_run));
  auto written = TRY(out.release());
  auto table = TRY(runs_out.release());
  return WrittenPostings{summary, std::move(written), std::move(runs), std::move(table)};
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

// index.bin: the table's runs encoded and written in groups on all threads, each at its
// place in the file through its own buffer (one write at a time per file, but no page
// of a shared map faulted in for every 4 KiB), then the zeros up to the archive, and
// the archive.
platform::Status write_index_file(const path& file, const WrittenPostings& postings,
                                  std::string_view archive) {
  uint64_t count = postings.summary.count;
  if (count > kMaxEntryCount)
    return platform::fail(
        fmt::format("index too large: {} ngram entries exceed the u32 count field", count));
  StreamHeader header;
  header.wide = needs_wide_header(postings.summary.total, count);
  header.entry_count = static_cast<uint32_t>(count);
  header.metadata_offset = metadata_offset_for(header.wide, count);
  std::vector<RunStart> starts = run_starts(postings.runs);

  auto fd =
      TRY(platform::with_context(platform::create_truncate(file), "failed to create index file"));
  std::string head = encode_stream_header(header);
  TRY(platform::write_all_at(fd.get(), std::as_bytes(std::span(head)), 0));
  uint64_t entry_size = header.wide ? kWideEntrySize : kNarrowEntrySize;
  // Runs in groups of a few megabytes of entries, each group on one thread: a run
  // alone is often too short to be worth a thread's turn.
  constexpr uint64_t kGroupBytes = 4 << 20;
  std::vector<size_t> group_ends;
  for (size_t i = 0, entries = 0; i < postings.runs.size(); ++i) {
    entries += postings.runs[i].count;
    if (entries * entry_size >= kGroupBytes || i + 1 == postings.runs.size()) {
      group_ends.push_back(i + 1);
      entries = 0;
    }
  }
  struct GroupBuffers {
    LoadedRun run;
    std::vector<std::byte> entries;
  };
  BufferShelf<GroupBuffers> shelf;
  std::mutex failure_mutex;
  platform::Status failure;
  auto write_group = [&](size_t group, GroupBuffers& buffers) -> platform::Status {
    for (size_t i = group == 0 ? 0 : group_ends[group - 1]; i < group_ends[group]; ++i) {
      TRY(load_run(postings.table.get(), postings.runs[i], buffers.run));
      TRY(write_run_entries(fd.get(), buffers.run, header.wide, starts[i].offset,
                            head.size() + starts[i].entry * entry_size, buffers.entries));
    }
    return {};
  };
  run_on_threads(group_ends.size(), platform::available_processors(), [&](size_t group) {
    GroupBuffers buffers = shelf.take();
    platform::Status written = write_group(group, buffers);
    shelf.give_back(std::move(buffers));
    if (!written) {
      std::lock_guard lock(failure_mutex);
      if (failure) failure = std::move(written);
    }
  });
  TRY(std::move(failure));
  uint64_t table_end = table_end_for(header.wide, count);
  std::vector<std::byte> zeros(header.metadata_offset - table_end);
  TRY(platform::write_all_at(fd.get(), zeros, table_end));
  TRY(platform::write_all_at(fd.get(), std::as_bytes(std::span(archive)), header.metadata_offset));
  return platform::sync(fd.get());
}

platform::Status write_metadata(const path& file, uint64_t git_revision) {
  auto fd = TRY(platform::create_truncate(file));
  TRY(platform::write_all(fd.get(), encode_metadata_json({.git_revision = git_revision})));
  return platform::sync(fd.get());
}

}  // namespace

platform::Result<IndexDirectory> write_disk_index(
    const path& cache_dir, const CommitId& commit, uint64_t git_revision,
    std::vector<std::string> document_paths, std::unique_ptr<PostingStream> postings,
    std::string_view hasher, std::optional<CommitId> base_commit_id,
    std::vector<uint32_t> removed_base_doc_ids, std::optional<DefinitionIndexBuilder> definitions) {
  IndexDirectory dir = index_directory_for(cache_dir, commit);
  bool replacing;
  {
    auto existing = open_complete_index(dir);
    if (existing && (base_commit_id || !existing->manifest().base_commit_id())) return dir;
    replacing = existing.has_value();  // a layered index that a full one replaces
  }

  // The archive is built first: a repeated or oversized path fails before anything is
  // written.
  IndexManifest manifest{commit, std::string(hasher), std::move(document_paths), base_commit_id,
                         std::move(removed_base_doc_ids)};
  auto archive = TRY(build_index_manifest(manifest));
  manifest = {};

  path staging = cache_dir / staging_dir_name(commit);
  TRY(platform::make_dirs(cache_dir));
  TRY(create_owned_dir(staging));
  StagingGuard guard(staging);
  dir.staging_path = staging;

  path runs_file = staging / kTableRunsFile;
  auto written = TRY(write_postings(dir.postings_path(), runs_file, *postings));
  {
    // While index.bin is written, postings.bin goes to the disk and the spill files go
    // (a spill merger removes them when it goes).
    platform::Status postings_synced;
    auto finish_postings = [&] {
      postings_synced = platform::sync(written.file.get());
      written.file.reset();
      postings.reset();
    };
    std::jthread beside;
    try {
      beside = std::jthread(finish_postings);
    } catch (const std::system_error&) {
      finish_postings();
    }
    TRY(write_index_file(dir.index_path(), written, archive));
    if (beside.joinable()) beside.join();
    TRY(std::move(postings_synced));
  }
  written.table.reset();
  TRY(platform::remove_file(runs_file));
  archive = std::string();  // not `= {}`, which keeps the capacity
  bool wrote_definitions = false;
  if (definitions) {
    wrote_definitions =
        write_definition_index(std::move(*definitions), dir.definitions_path()).has_value();
    definitions.reset();
    if (!wrote_definitions) (void)platform::remove_file(dir.definitions_path());
  }
  TRY(platform::with_context(write_metadata(dir.metadata_path(), git_revision),
                             "failed to write metadata file"));
  TRY(platform::sync_dir(staging));

  // The installers remove the staging directory on every path that does not rename it.
  guard.release();
  IndexDirectory installed = TRY(replacing ? commit_index(std::move(dir), cache_dir, commit)
                                           : finalize_staging(std::move(dir)));
  // Another build may have installed its index first, without definitions.
  if (wrote_definitions && platform::exists(installed.definitions_path())) {
    TRY(open_definition_index(installed.definitions_path()));
  }
  return installed;
}

}  // namespace brisq
