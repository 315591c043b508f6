/*
 * Finds the definitions in one source file. It picks the language from the path, takes that
 * language's parser and query from the worker's cache, parses the content and walks the query's
 * captures. Each capture's byte range is turned into lines and UTF-16 columns through a table of
 * line starts, and a capture whose range was already seen is skipped.
 */
#include "brisq/definitions/extract_definitions.hpp"

#include <tree_sitter/api.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "platform/utf8.hpp"

namespace brisq {
namespace {

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};

// Offsets at which lines begin: 0, then just past every line feed.
std::vector<uint32_t> line_starts(std::string_view content) {
  // For "a\nbc\n" this gives 0, 2, 5; a trailing line feed adds a start equal to the content size.
  std::vector<uint32_t> starts{0};
  const char* begin = content.data();
  const char* end = begin + content.size();
  for (const char* p = begin; p < end;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!found) break;
    p = static_cast<const char*>(found) + 1;
    starts.push_back(static_cast<uint32_t>(p - begin));
  }
  return starts;
}

bool is_continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// The column of `offset` on line `row`: UTF-16 code units from the line's start. None
// when the row has no line, the offset lies before it or inside a character.
std::optional<uint32_t> utf16_column(std::string_view content, const std::vector<uint32_t>& starts,
                                     uint32_t row, uint32_t offset) {
  // If a line starts at 10 with "a" followed by the two-byte "é", offset 13 counts 'a' and the
  // lead byte and skips the continuation byte, giving column 2. A four-byte character counts 2.
  if (row >= starts.size() || starts[row] > offset || offset > content.size()) return {};
  if (offset < content.size() && is_continuation(content[offset])) return {};
  uint64_t units = 0;
  for (uint32_t i = starts[row]; i < offset; ++i) {
    uint8_t byte = static_cast<uint8_t>(content[i]);
    // One unit per character; characters of four bytes need a surrogate pair.
    units += !is_continuation(static_cast<char>(byte)) + (byte >= 0xF0);
  }
  if (units > std::numeric_limits<uint32_t>::max()) return {};
  return static_cast<uint32_t>(units);
}

}  // namespace

std::vector<ExtractedDefinition> extract_definitions(LanguageQueryCache& cache,
                                                     std::string_view path,
                                                     std::string_view content) {
  std::vector<ExtractedDefinition> found;
  // The size cap also keeps the length within the uint32_t that ts_parser_parse_string takes.
  if (content.size() > kMaxDefinitionSourceSize) return found;
  if (std::memchr(content.data(), '\0', content.size())) return found;
  auto language = language_for_path(path);
  if (!language) return found;
  auto entry = cache.get(*language);
  // A cache failure is not reported here; the file simply yields no definitions.
  if (!entry) return found;
  TSParser* parser = (*entry)->parser.get();
  const TSQuery* query = (*entry)->query.get();

  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser, nullptr, content.data(), static_cast<uint32_t>(content.size())));
  if (!tree) {
    // Resets the parser so the cached parser can be used for the next file.
    ts_parser_reset(parser);
    return found;
  }
  std::vector<uint32_t> starts = line_starts(content);
  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), query, ts_tree_root_node(tree.get()));

  std::set<std::array<uint32_t, 4>> taken;
  TSQueryMatch match;
  uint32_t capture_index = 0;
  while (ts_query_cursor_next_capture(cursor.get(), &match, &capture_index)) {
    const TSQueryCapture& capture = match.captures[capture_index];
    uint32_t start = ts_node_start_byte(capture.node);
    uint32_t end = ts_node_end_byte(capture.node);
    // Keeps the substr below from reading past the content when a node's range falls outside it.
    if (start > end || end > content.size()) continue;
    std::string_view text = content.substr(start, end - start);
    if (!platform::is_utf8(text)) continue;
    auto start_column = utf16_column(content, starts, ts_node_start_point(capture.node).row, start);
    auto end_column = utf16_column(content, starts, ts_node_end_point(capture.node).row, end);
    if (!start_column || !end_column) continue;
    std::array<uint32_t, 4> range = {ts_node_start_point(capture.node).row, *start_column,
                                     ts_node_end_point(capture.node).row, *end_column};
    // The range is recorded before the kind is checked, so if a node's first capture names no
    // kind, later captures of the same node are dropped too.
    if (!taken.insert(range).second) continue;
    // capture.index is the query's capture id, which indexes the kinds the cache built for this
    // query.
    const auto& kind = (*entry)->kinds[capture.index];
    if (!kind) continue;
    found.push_back({std::string(text), range[0], range[1], range[2], range[3], *kind});
  }
  return found;
}

}  // namespace brisq
