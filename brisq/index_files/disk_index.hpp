#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "brisq/commit_id.hpp"
#include "brisq/index_files/disk_index_directory.hpp"
#include "brisq/index_files/disk_index_metadata.hpp"
#include "brisq/index_files/index_reader.hpp"
#include "brisq/index_files/serialization.hpp"
#include "brisq/index_files/streaming_format.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "platform/dir.hpp"
#include "platform/fd.hpp"
#include "platform/mmap.hpp"

namespace brisq {

// What read_index_metadata knows of a complete index.
struct IndexInfo {
  IndexMetadata metadata;
  platform::TimePoint created;        // birth time of index.bin, else modified, else accessed
  platform::TimePoint last_accessed;  // access time of index.bin, else modified
};

// Whether the directory holds a complete index of the current metadata version: both
// data files regular, index.bin's times readable, metadata.json valid with version 4.
// Never an error: anything else answers nothing.
std::optional<IndexInfo> read_index_metadata(const IndexDirectory& dir);

// One opened index. index.bin is used in place through a read-only map (its table and
// manifest validated once, here); postings.bin is kept open for positioned reads and
// each posting list is read afresh when asked for. Immutable; the files must not be
// rewritten while it lives.
class DiskIndex final : public IndexReader {
 public:
  DiskIndex(DiskIndex&&) = default;
  DiskIndex& operator=(DiskIndex&&) = default;

  const NgramAlgorithm& algorithm() const override { return *algorithm_; }
  // Binary search of the table per hash; allocates nothing.
  bool contains_all(std::span<const uint32_t> hashes) const override;
  const CommitId& commit_id() const override { return commit_id_; }
  uint32_t document_count() const override { return manifest_.document_count(); }
  platform::Result<std::unique_ptr<PostingIter>> posting_list(uint32_t hash) const override;
  std::optional<std::string_view> document_path(uint32_t id) const override;
  std::optional<uint32_t> document_id(std::string_view path) const override {
    return manifest_.find_document(path);
  }
  std::unique_ptr<DocumentIterator> documents() const override;
  // In table order.
  std::vector<uint32_t> all_ngrams() const override;
  // Answered from definitions.bin through the process-wide definition cache, opened
  // there on the first query.
  bool has_definitions() const override { return definitions_file_.has_value(); }
  bool definitions_cached() const override;
  platform::Result<std::vector<Definition>> find_definitions(std::string_view name,
                                                             uint64_t limit) const override;
  platform::Result<std::vector<Definition>> find_definitions_in_file(std::string_view name,
                                                                     uint32_t document_id,
                                                                     uint64_t limit) const override;
  std::optional<CommitId> known_commit_id() const override;

  const ManifestView& manifest() const { return manifest_; }
  bool wide() const { return wide_; }
  uint32_t entry_count() const { return entry_count_; }
  // i below entry_count().
  TableEntry table_entry(uint32_t i) const { return read_table_entry(table_, wide_, i); }
  // The table position of hash, if the table holds it.
  std::optional<uint32_t> find_entry(uint32_t hash) const;
  // definitions.bin, when it was a regular file at opening; read on demand.
  const std::optional<std::filesystem::path>& definitions_file() const { return definitions_file_; }

 private:
  friend platform::Result<std::optional<DiskIndex>> open_disk_index(const IndexDirectory&);
  DiskIndex(platform::MappedFile mapping, platform::Fd index_file, platform::Fd postings_file,
            std::span<const uint8_t> table, ManifestView manifest, bool wide, uint32_t entries,
            std::unique_ptr<NgramAlgorithm> algorithm);

  platform::MappedFile mapping_;
  platform::Fd index_file_;
  platform::Fd postings_file_;
  std::span<const uint8_t> table_;
  ManifestView manifest_;
  bool wide_;
  uint32_t entry_count_;
  std::unique_ptr<NgramAlgorithm> algorithm_;
  CommitId commit_id_;
  std::optional<std::filesystem::path> definitions_file_;
};

// Opens and validates an index: the index, nothing when index.bin is not of a format we
// know (too short, another magic or version), or an error.
platform::Result<std::optional<DiskIndex>> open_disk_index(const IndexDirectory& dir);

// The index of a directory when read_index_metadata accepts it and it opens; errors
// and unknown formats are dropped.
std::optional<DiskIndex> open_complete_index(const IndexDirectory& dir);

// The build tool's cache lookup: a complete, non-layered index of the commit, with
// its document count. Never an error.
struct CachedIndex {
  uint64_t document_count = 0;
  IndexDirectory directory;
};
std::optional<CachedIndex> open_cached_index(const std::filesystem::path& cache_dir,
                                             const CommitId& commit);

}  // namespace brisq
