/*
 * Replaces each character outside a small ASCII set with one underscore, walking the text one
 * UTF-8 sequence at a time.
 */
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"

#include "platform/utf8.hpp"

namespace sandbox {
namespace {

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '*';
}

}  // namespace

std::string sanitize_label(std::string_view text) {
  if (text.empty()) return "_";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t length = platform::utf8_sequence_length(text);
    out += length == 1 && kept(text[0]) ? text[0] : '_';
    // A byte starting no valid sequence is skipped alone, so each pass advances.
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}

}  // namespace sandbox
