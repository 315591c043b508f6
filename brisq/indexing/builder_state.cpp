/*
 * IndexBuilder keeps two pieces of state behind separate mutexes. One is the list of registered
 * document paths, where a path's position is its document id. The other is the definitions
 * extracted from document content. Each is handed back by move. new_index_builder creates the
 * spill directory inside the cache and raises the memory limit to SpillableIndex's minimum.
 */
#include "brisq/indexing/builder_state.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace brisq {

IndexBuilder::IndexBuilder(std::filesystem::path worktree, const CommitId& commit_id,
                           std::unique_ptr<NgramAlgorithm> algorithm, SpillDir spill_dir,
                           uint64_t memory_limit_bytes)
    : worktree_{std::move(worktree)},
      commit_id_{commit_id},
      spillable_{std::move(algorithm), std::move(spill_dir), memory_limit_bytes} {}

// The next id equals the number already registered; a count of 4294967295 still gives id
// 0xFFFFFFFF, and any larger count fails.
platform::Result<uint32_t> next_document_id(uint64_t registered) {
  if (registered > std::numeric_limits<uint32_t>::max()) {
    return platform::fail("too many documents: a build holds at most 4294967296");
  }
  return static_cast<uint32_t>(registered);
}

platform::Result<uint32_t> IndexBuilder::register_document(std::string_view path) {
  // The lock spans both the check and the append, so concurrent callers get distinct, consecutive
  // ids; on failure nothing is appended.
  CheckedLock lock(paths_mutex_);
  auto id = next_document_id(document_paths_.size());
  if (id) document_paths_.emplace_back(path);
  return id;
}

std::vector<std::string> IndexBuilder::document_paths() {
  CheckedLock lock(paths_mutex_);
  // Returns a copy, so the caller's list does not change with later registrations.
  return document_paths_;
}

std::vector<std::string> IndexBuilder::take_document_paths() {
  CheckedLock lock(paths_mutex_);
  return std::move(document_paths_);
}

void IndexBuilder::add_definitions(LanguageQueryCache& cache, std::string_view path,
                                   std::string_view content, uint32_t document_id) {
  // Does nothing when no definitions builder is held or when the content's size does not fit 32
  // bits.
  if (!definitions_ || content.size() > std::numeric_limits<uint32_t>::max()) return;
  // Extraction runs before the lock, so only the merge into the shared builder is serialized.
  auto found = extract_definitions(cache, path, content);
  CheckedLock lock(definitions_mutex_);
  add_extracted_definitions(*definitions_, document_id, static_cast<uint32_t>(content.size()),
                            std::move(found));
}

std::optional<DefinitionIndexBuilder> IndexBuilder::take_definitions() {
  CheckedLock lock(definitions_mutex_);
  // Leaves nullopt behind, so any later add_definitions call does nothing.
  return std::exchange(definitions_, std::nullopt);
}

platform::Result<std::unique_ptr<IndexBuilder>> new_index_builder(
    std::filesystem::path worktree, const CommitId& commit_id,
    std::unique_ptr<NgramAlgorithm> algorithm, const platform::HeldDir& cache,
    uint64_t requested_limit) {
  auto spill_dir = TRY(create_spill_dir(cache));
  // A requested limit below kMinMemoryLimitBytes is raised to it, and larger limits pass
  // unchanged.
  uint64_t limit = std::max(requested_limit, SpillableIndex::kMinMemoryLimitBytes);
  return std::make_unique<IndexBuilder>(std::move(worktree), commit_id, std::move(algorithm),
                                        std::move(spill_dir), limit);
}

}  // namespace brisq
