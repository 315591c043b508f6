#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisq {

// metadata.json, written last: a directory whose metadata.json is valid is complete.
struct IndexMetadata {
  static constexpr uint32_t kVersion = 4;
  uint32_t version = kVersion;
  uint64_t git_revision = 0;  // items of the first-parent walk from the indexed commit
};

// The largest metadata.json read. Ours is at most 58 bytes; the rest leaves room for keys
// another writer may add, and the bound keeps a planted file from costing memory.
inline constexpr uint64_t kMaxMetadataBytes = 64 << 10;

// Compact JSON, "version" first: {"version":4,"git_revision":12}.
std::string encode_metadata_json(const IndexMetadata& metadata);

// Any JSON object holding both keys as non-negative integers in range (other keys are
// skipped, a repeated key keeps its last value); nothing for anything else. The version
// is not checked here.
std::optional<IndexMetadata> parse_metadata_json(std::string_view text);

}  // namespace brisq
