#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "brisq/definitions/definition_index_builder.hpp"
#include "brisq/definitions/definition_index_file.hpp"
#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// The bytes of definitions.bin for `builder` (layout in definition_index_file.hpp):
// every table sorted, so the same definitions give the same file whatever order the
// workers added them in. Fails with "failed to serialize definition index" for a name
// of 1 GiB or more and with "definition index exceeds {} byte limit" for a file over
// `size_limit` bytes (a parameter only so tests can reach it cheaply).
platform::Result<std::string> encode_definition_index(
    DefinitionIndexBuilder builder, uint64_t size_limit = kMaxDefinitionIndexSize);

// Writes `builder` to the file `name` in `dir` (created or replaced, never through a
// link) in one piece. Consumes the builder whatever the outcome.
platform::Status write_definition_index(DefinitionIndexBuilder builder,
                                        const platform::HeldDir& dir, const std::string& name);

}  // namespace brisq
