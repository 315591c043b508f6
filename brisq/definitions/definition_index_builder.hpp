#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brisq/definitions/extract_definitions.hpp"

namespace brisq {

// One definition of a name, as the build collects it and the lookups return it.
struct Definition {
  uint32_t document_id = 0;
  uint32_t file_length = 0;  // of the document's content when it was added
  uint32_t start_line = 0;
  uint32_t start_column = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  DefinitionKind kind{};

  bool operator==(const Definition&) const = default;
};

// The definition index of one build, written out by write_definition_index. Has no
// lock: the IndexBuilder guards it. Nothing relies on the maps' order.
struct DefinitionIndexBuilder {
  // Every document offered, whether or not it defined anything.
  std::unordered_map<uint32_t, uint32_t> file_lengths;
  // Per name, its definitions from all documents in the order they were added.
  std::unordered_map<std::string, std::vector<Definition>> definitions_by_name;
};

// Records a document of `file_length` bytes and its definitions (found beforehand by
// extract_definitions, which may run without the builder's lock). A document added
// again replaces its length and adds its definitions again.
void add_extracted_definitions(DefinitionIndexBuilder& builder, uint32_t document_id,
                               uint32_t file_length, std::vector<ExtractedDefinition> found);

// Both steps at once: extract_definitions, then add_extracted_definitions. Content over
// 4 GiB - 1 bytes changes nothing.
void add_file_definitions(DefinitionIndexBuilder& builder, LanguageQueryCache& cache,
                          std::string_view path, std::string_view content, uint32_t document_id);

}  // namespace brisq
