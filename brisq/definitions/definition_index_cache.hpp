#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "brisq/definitions/definition_index_file.hpp"
#include "platform/error.hpp"

// The process-wide cache of opened definitions.bin files, most recently used first.
namespace brisq {

// Opening validates a whole file; a handful of indexes (a layered chain, a few
// repositories) covers what one process queries.
constexpr size_t kDefinitionIndexCacheSize = 32;

// The index at `path`, from the cache or opened, mapped and validated now and put at
// the front (the least recently used entry beyond kDefinitionIndexCacheSize goes; a
// caller still holding it keeps it open). An entry is used only while the path still
// names the same file (device, inode, size, modification time): a file replaced since
// is opened anew. Errors: "failed to open definition index", "failed to mmap definition
// index" (each with the system's error as cause), "failed to deserialize definition
// index", "unsupported definition index version"; the cache is then unchanged.
platform::Result<std::shared_ptr<const DefinitionIndex>> open_definition_index(
    const std::filesystem::path& path);

// Whether the cache holds the file now at `path`; does not reorder the cache.
bool is_definition_index_cached(const std::filesystem::path& path);

}  // namespace brisq
