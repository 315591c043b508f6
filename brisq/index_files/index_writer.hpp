#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/commit_id.hpp"
#include "brisq/definitions/definition_index_builder.hpp"
#include "brisq/index_files/disk_index_directory.hpp"
#include "brisq/postings/posting_stream.hpp"
#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// Writes the index of a commit into the cache directory held open and installs it;
// returns the installed directory. Every directory and file is made in the cache
// relative to its descriptor, never through a link (owned_dirs.hpp). When a complete index of the
// commit is already there (a full one, or any one for a layered write) nothing is written and the
// stream is dropped unread. `postings` must yield each hash once, ascending; the ids of
// a list may come unsorted. `document_paths` are distinct, in document-id order.
// On failure nothing is left behind: the staging directory is removed.
// With `definitions` the directory also gets definitions.bin; an index is whole without
// it, so a failure to write it only leaves it out. Once installed, the file is opened
// into the process-wide definition cache, and a failure there is the call's error.
platform::Result<IndexDirectory> write_disk_index(
    const platform::HeldDir& cache, const CommitId& commit, uint64_t git_revision,
    std::vector<std::string> document_paths, std::unique_ptr<PostingStream> postings,
    std::string_view hasher, std::optional<CommitId> base_commit_id = {},
    std::vector<uint32_t> removed_base_doc_ids = {},
    std::optional<DefinitionIndexBuilder> definitions = {});

// The same for the cache directory `cache_dir` names, made when missing and then held.
platform::Result<IndexDirectory> write_disk_index(
    const std::filesystem::path& cache_dir, const CommitId& commit, uint64_t git_revision,
    std::vector<std::string> document_paths, std::unique_ptr<PostingStream> postings,
    std::string_view hasher, std::optional<CommitId> base_commit_id = {},
    std::vector<uint32_t> removed_base_doc_ids = {},
    std::optional<DefinitionIndexBuilder> definitions = {});

}  // namespace brisq
