#pragma once

#include <filesystem>
#include <optional>

#include "brisq/commit_id.hpp"

namespace brisq {

// One index directory of the cache: <cache>/<40 hex digits of the commit>, holding
// index.bin, postings.bin, metadata.json and optionally definitions.bin. While it is
// written it lives in a staging directory beside it; every operation reads and writes
// the staging directory when there is one.
inline constexpr char kIndexFile[] = "index.bin";
inline constexpr char kPostingsFile[] = "postings.bin";
inline constexpr char kMetadataFile[] = "metadata.json";
inline constexpr char kDefinitionsFile[] = "definitions.bin";

struct IndexDirectory {
  std::filesystem::path final_path;
  std::optional<std::filesystem::path> staging_path;

  const std::filesystem::path& dir() const { return staging_path ? *staging_path : final_path; }
  std::filesystem::path index_path() const { return dir() / kIndexFile; }
  std::filesystem::path postings_path() const { return dir() / kPostingsFile; }
  std::filesystem::path metadata_path() const { return dir() / kMetadataFile; }
  std::filesystem::path definitions_path() const { return dir() / kDefinitionsFile; }
};

// The installed directory of a commit's index, without staging directory.
inline IndexDirectory index_directory_for(const std::filesystem::path& cache_dir,
                                          const CommitId& commit) {
  return {cache_dir / to_hex(commit), std::nullopt};
}

}  // namespace brisq
