#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/definitions/definition_kind.hpp"
#include "brisq/definitions/language_query_cache.hpp"

// Finding the names a source file defines: a tree-sitter parse, then the language's
// definition query; each capture is the node holding one name.
namespace brisq {

// Positions are 0-based; lines end at line feeds, columns count UTF-16 code units from
// the start of the line (what editors speak). The end is the position just past the name.
struct ExtractedDefinition {
  std::string name;
  uint32_t start_line = 0;
  uint32_t start_column = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  DefinitionKind kind{};

  bool operator==(const ExtractedDefinition&) const = default;
};

// Larger files are not parsed: they are mostly generated, and a parse costs far more
// than their postings.
constexpr size_t kMaxDefinitionSourceSize = 512 * 1024;

// The definitions of one file, in the order the query yields them. The language comes
// from the path's extension. Nothing for content over kMaxDefinitionSourceSize, content
// with a zero byte, an unknown extension or a grammar or query that fails to load; a
// capture whose text or position cannot be taken is skipped, and a node captured twice
// counts once, with the kind of its first capture.
std::vector<ExtractedDefinition> extract_definitions(LanguageQueryCache& cache,
                                                     std::string_view path,
                                                     std::string_view content);

}  // namespace brisq
