// The writer streams: posting lists go to postings.bin as the merge yields them (merged
// and encoded range by range on all threads when the merge allows, written in order), and
// the hash and record size of each n-gram (8 bytes) wait in a file beside it until the
// table of index.bin is written (table_writer.hpp). Everything goes into a fresh staging
// directory, flushed to the disk, with metadata.json last; a rename then publishes the
// whole directory, so a reader never sees a half-written index under the final name.

#include "brisq/index_files/index_writer.hpp"

#include <system_error>
#include <thread>

#include "brisq/definitions/definition_index_cache.hpp"
#include "brisq/definitions/definition_index_writer.hpp"
#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/index_install.hpp"
#include "brisq/index_files/postings_writer.hpp"
#include "brisq/index_files/serialization.hpp"
#include "brisq/index_files/table_writer.hpp"
#include "brisq/owned_dirs.hpp"
#include "platform/buffered_writer.hpp"
#include "platform/dir_at.hpp"
#include "platform/files.hpp"
#include "platform/system_info.hpp"

namespace brisq {
namespace {

using std::filesystem::path;

constexpr size_t kPostingsBuffer = 4 << 20;

// Removes the staging directory unless the index was installed from it.
class StagingGuard {
 public:
  StagingGuard(platform::HeldDir cache, std::string name)
      : cache_{std::move(cache)}, name_{std::move(name)} {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    if (armed_) remove_owned_dir(cache_, name_);
  }
  void release() { armed_ = false; }

 private:
  platform::HeldDir cache_;
  std::string name_;
  bool armed_ = true;
};

// postings.bin written in full; it is waited for while index.bin is written.
struct WrittenPostings {
  PostingsSummary summary;
  platform::Fd file;
  TableRuns table;
};

platform::Result<WrittenPostings> write_postings(const platform::HeldDir& staging,
                                                 PostingStream& postings) {
  auto fd =
      TRY(platform::with_context(platform::create_truncate_at(staging.fd(), kPostingsFile, 0644),
                                 "failed to create postings file"));
  auto runs = TRY(TableRunsWriter::create(staging));
  platform::BufferedWriter out(std::move(fd), kPostingsBuffer);
  auto summary = TRY(write_posting_records(
      postings, platform::available_processors(),
      [&](std::string_view bytes) { return out.write(bytes); },
      [&](const TableRun& run) { return runs.keep(run); }));
  auto written = TRY(out.release());
  auto table = TRY(runs.finish());
  return WrittenPostings{summary, std::move(written), std::move(table)};
}

platform::Status write_metadata(const platform::HeldDir& staging, uint64_t git_revision) {
  auto fd = TRY(platform::create_truncate_at(staging.fd(), kMetadataFile, 0644));
  TRY(platform::write_all(fd.get(), encode_metadata_json({.git_revision = git_revision})));
  return platform::sync(fd.get());
}

}  // namespace

platform::Result<IndexDirectory> write_disk_index(
    const platform::HeldDir& cache, const CommitId& commit, uint64_t git_revision,
    std::vector<std::string> document_paths, std::unique_ptr<PostingStream> postings,
    std::string_view hasher, std::optional<CommitId> base_commit_id,
    std::vector<uint32_t> removed_base_doc_ids, std::optional<DefinitionIndexBuilder> definitions) {
  IndexDirectory dir = index_directory_for(cache.path(), commit);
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

  std::string staging_name = staging_dir_name(commit);
  platform::HeldDir staging = TRY(create_owned_dir(cache, staging_name));
  StagingGuard guard(cache, staging_name);
  dir.staging_path = staging.path();

  auto written = TRY(write_postings(staging, *postings));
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
    TRY(write_index_file(staging, kIndexFile, std::move(written.table), written.summary, archive));
    if (beside.joinable()) beside.join();
    TRY(std::move(postings_synced));
  }
  archive = std::string();  // not `= {}`, which keeps the capacity
  bool wrote_definitions = false;
  if (definitions) {
    wrote_definitions =
        write_definition_index(std::move(*definitions), staging, kDefinitionsFile).has_value();
    definitions.reset();
    if (!wrote_definitions) (void)platform::remove_file_at(staging.fd(), kDefinitionsFile);
  }
  TRY(platform::with_context(write_metadata(staging, git_revision),
                             "failed to write metadata file"));
  TRY(platform::sync_dir_at(staging.fd()));

  // The installers remove the staging directory on every path that does not rename it.
  guard.release();
  IndexDirectory installed = TRY(replacing ? commit_index(std::move(dir), cache, commit)
                                           : finalize_staging(std::move(dir), cache));
  // Another build may have installed its index first, without definitions.
  if (wrote_definitions && platform::exists(installed.definitions_path())) {
    TRY(open_definition_index(installed.definitions_path()));
  }
  return installed;
}

platform::Result<IndexDirectory> write_disk_index(
    const std::filesystem::path& cache_dir, const CommitId& commit, uint64_t git_revision,
    std::vector<std::string> document_paths, std::unique_ptr<PostingStream> postings,
    std::string_view hasher, std::optional<CommitId> base_commit_id,
    std::vector<uint32_t> removed_base_doc_ids, std::optional<DefinitionIndexBuilder> definitions) {
  TRY(platform::make_dirs(cache_dir));
  return write_disk_index(TRY(platform::HeldDir::open(cache_dir)), commit, git_revision,
                          std::move(document_paths), std::move(postings), hasher, base_commit_id,
                          std::move(removed_base_doc_ids), std::move(definitions));
}

}  // namespace brisq
