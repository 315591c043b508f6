// Read as Git 2.39 reads the variable (config.c, parse_config_env_list, and quote.c,
// sq_dequote_step), so that the launcher appends only to a list Git reads to its end.

#include "packages/sandbox-helper/native/sandbox/runner/git_config_parameters.hpp"

namespace sandbox {
namespace {

// Git's own white space, whatever the locale: no vertical tab, no form feed.
bool git_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Takes one single-quoted word off the front of `rest`. Outside the quotes only `\'` and
// `\!` may stand, each followed by a quote that resumes the word. False when `rest` does
// not start with a quote or the word is never closed.
bool take_quoted(std::string_view& rest) {
  if (!rest.starts_with('\'')) return false;
  size_t from = 1;
  for (;;) {
    size_t quote = rest.find('\'', from);
    if (quote == std::string_view::npos) return false;
    std::string_view after = rest.substr(quote + 1);
    if (after.size() >= 3 && after[0] == '\\' && (after[1] == '\'' || after[1] == '!') &&
        after[2] == '\'') {
      from = quote + 4;
      continue;
    }
    rest = after;
    return true;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  out += '\'';
}

}  // namespace

bool git_reads_config_parameters(std::string_view text) {
  while (!text.empty()) {
    if (!take_quoted(text)) return false;
    if (text.starts_with('=')) {
      text.remove_prefix(1);
      // 'key'='value', or 'key'= for a bare boolean.
      if (text.starts_with('\'') && !take_quoted(text)) return false;
    }
    if (!text.empty() && !git_space(text.front())) return false;
    while (!text.empty() && git_space(text.front())) text.remove_prefix(1);
  }
  return true;
}

std::string git_config_parameter(std::string_view key, std::string_view value) {
  std::string entry;
  append_quoted(entry, key);
  entry += '=';
  append_quoted(entry, value);
  return entry;
}

}  // namespace sandbox
