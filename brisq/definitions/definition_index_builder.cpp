/*
 * Fills one build's DefinitionIndexBuilder: records each document's length and files its extracted
 * definitions under their names.
 */
#include "brisq/definitions/definition_index_builder.hpp"

#include <limits>
#include <utility>

namespace brisq {

void add_extracted_definitions(DefinitionIndexBuilder& builder, uint32_t document_id,
                               uint32_t file_length, std::vector<ExtractedDefinition> found) {
  // Set even when `found` is empty, so a document with no definitions is still listed.
  builder.file_lengths[document_id] = file_length;
  for (auto& definition : found) {
    // Each name is moved into the map key, which uses up `found`.
    builder.definitions_by_name[std::move(definition.name)].push_back(
        {document_id, file_length, definition.start_line, definition.start_column,
         definition.end_line, definition.end_column, definition.kind});
  }
}

void add_file_definitions(DefinitionIndexBuilder& builder, LanguageQueryCache& cache,
                          std::string_view path, std::string_view content, uint32_t document_id) {
  // The length must fit in uint32_t; larger content records neither a length nor any definitions.
  if (content.size() > std::numeric_limits<uint32_t>::max()) return;
  add_extracted_definitions(builder, document_id, static_cast<uint32_t>(content.size()),
                            extract_definitions(cache, path, content));
}

}  // namespace brisq
