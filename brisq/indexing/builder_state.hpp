#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/checked_mutex.hpp"
#include "brisq/commit_id.hpp"
#include "brisq/definitions/definition_index_builder.hpp"
#include "brisq/definitions/language_query_cache.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "platform/error.hpp"

namespace brisq {

// The state of one index build, shared by reference with every indexing worker.
//
// A worker, per accepted file: register_document, then insert_postings with the
// file's sorted distinct hashes, then spill_to_segment. Each takes one of the
// builder's locks at a time and none is held between calls. After the workers
// are done the driver takes the document paths and turns the postings into the
// merged stream: take_document_paths(), then into_segment_merger(spillable()).
// Dropping the builder before that removes the spill directory.
class IndexBuilder {
 public:
  IndexBuilder(std::filesystem::path worktree, const CommitId& commit_id,
               std::unique_ptr<NgramAlgorithm> algorithm, SpillDir spill_dir,
               uint64_t memory_limit_bytes);
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  const std::filesystem::path& worktree() const { return worktree_; }
  const CommitId& commit_id() const { return commit_id_; }
  // The scheme to extract hashes with; shared by all workers without a lock.
  const NgramAlgorithm& algorithm() const { return spillable_.algorithm(); }
  // The spill directory (to report it); empty once the postings were merged.
  const std::filesystem::path& spill_dir() const { return spillable_.spill_dir(); }
  // Thread cap of the collect-then-parallel path; 0: that path is off.
  unsigned parallel_threads() const { return parallel_threads_; }
  // Call before any tree is indexed.
  void set_parallel_threads(unsigned threads) { parallel_threads_ = threads; }
  SpillableIndex& spillable() { return spillable_; }

  // Appends path to the document list; its position is the new document's id.
  // Fails once the 2^32 ids of a build are used up.
  platform::Result<uint32_t> register_document(std::string_view path);
  // See SpillableIndex::insert_postings and SpillableIndex::spill_to_segment.
  platform::Status insert_postings(uint32_t doc_id, std::span<const uint32_t> hashes) {
    return spillable_.insert_postings(doc_id, hashes);
  }
  platform::Status spill_to_segment() { return spillable_.spill_to_segment(); }

  // Makes the build collect a definition index beside the postings; call before any
  // file is indexed. Off unless asked for.
  void enable_definitions() { definitions_.emplace(); }
  bool has_definitions() const { return definitions_.has_value(); }
  // The definition step of a document: its definitions, found with the calling
  // worker's `cache`, join the definition index. The parse runs outside the
  // definitions lock, so workers parse at once; only the insertion takes turns. Does
  // nothing when the build collects no definitions.
  void add_definitions(LanguageQueryCache& cache, std::string_view path, std::string_view content,
                       uint32_t document_id);
  // Moves the definition index out, for the index writer; none when not collected.
  std::optional<DefinitionIndexBuilder> take_definitions();

  // The paths registered so far, in id order.
  std::vector<std::string> document_paths();
  // Moves the document paths out, in id order; for the index writer.
  std::vector<std::string> take_document_paths();

 private:
  std::filesystem::path worktree_;
  CommitId commit_id_;
  SpillableIndex spillable_;
  CheckedMutex paths_mutex_{"document_paths"};
  std::vector<std::string> document_paths_;  // guarded by paths_mutex_
  CheckedMutex definitions_mutex_{"definitions"};
  std::optional<DefinitionIndexBuilder> definitions_;  // contents guarded by definitions_mutex_
  unsigned parallel_threads_ = 0;
};

// A builder with an empty map and a new spill directory "brisq-spill-XXXXXX"
// in the cache held open (shown, when relative, under the current directory). The
// memory limit is requested_limit raised to at least 64 MiB. On failure nothing is
// left behind.
platform::Result<std::unique_ptr<IndexBuilder>> new_index_builder(
    std::filesystem::path worktree, const CommitId& commit_id,
    std::unique_ptr<NgramAlgorithm> algorithm, const platform::HeldDir& cache,
    uint64_t requested_limit);

// The id of the document registered after `registered` others: that count
// itself, or an error once it no longer fits in 32 bits.
platform::Result<uint32_t> next_document_id(uint64_t registered);

}  // namespace brisq
