/*
 * Builds and keeps a tree-sitter parser and a compiled definition query for each language. On a
 * language's first use, get checks that the core accepts the grammar's ABI and compiles its query.
 * It also maps each of the query's capture names to a definition kind, so extraction can look
 * kinds up by capture id.
 */
#include "brisq/definitions/language_query_cache.hpp"

#include <fmt/format.h>
#include <tree_sitter/api.h>

namespace brisq {
namespace {

// Turns a query error code into a word for the compile-failure message.
std::string_view query_error_name(TSQueryError error) {
  switch (error) {
    case TSQueryErrorSyntax:
      return "syntax";
    case TSQueryErrorNodeType:
      return "node type";
    case TSQueryErrorField:
      return "field";
    case TSQueryErrorCapture:
      return "capture";
    case TSQueryErrorStructure:
      return "structure";
    case TSQueryErrorLanguage:
      return "language";
    default:
      return "unknown";
  }
}

}  // namespace

void TreeSitterDeleter::operator()(TSParser* parser) const {
  ts_parser_delete(parser);
}
void TreeSitterDeleter::operator()(TSQuery* query) const {
  ts_query_delete(query);
}

platform::Result<LanguageQueryCache::Entry*> LanguageQueryCache::get(SourceLanguage language) {
  auto& slot = entries_[static_cast<size_t>(language)];
  // Slots live in a fixed std::array, so the returned pointer stays valid as long as the cache
  // does.
  if (slot) return &*slot;

  Entry entry;
  const TSLanguage* lang = grammar(language);
  entry.parser.reset(ts_parser_new());
  if (!ts_parser_set_language(entry.parser.get(), lang)) {
    return platform::fail(
        fmt::format("the {} grammar has ABI version {}, which tree-sitter {} "
                    "to {} does not accept",
                    language_name(language), ts_language_abi_version(lang),
                    TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION));
  }
  std::string_view source = definition_query(language);
  uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  entry.query.reset(ts_query_new(lang, source.data(), static_cast<uint32_t>(source.size()),
                                 &error_offset, &error));
  if (!entry.query) {
    return platform::fail(fmt::format("the {} definition query has a {} error at offset {}",
                                      language_name(language), query_error_name(error),
                                      error_offset));
  }
  // kinds[i] holds the kind of capture id i; a capture whose name is not a kind gets none and is
  // ignored during extraction.
  uint32_t captures = ts_query_capture_count(entry.query.get());
  entry.kinds.reserve(captures);
  for (uint32_t i = 0; i < captures; ++i) {
    uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(entry.query.get(), i, &length);
    entry.kinds.push_back(kind_for_capture_name(std::string_view(name, length)));
  }
  slot = std::move(entry);
  return &*slot;
}

}  // namespace brisq
