/*
 * Builds the command as text: a quoted line that standard argument splitting turns back into the
 * same arguments, and an unquoted summary cut short for the log.
 */
#include "packages/sandbox-helper/native/sandbox/runner/command_line.hpp"

#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "platform/utf8.hpp"

namespace sandbox {

std::string quote_argument(std::string_view argument) {
  bool needs_quotes = argument.empty() || argument.find('"') != std::string_view::npos ||
                      contains_white_space(argument);
  if (!needs_quotes) return std::string(argument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  // Backslashes are held back and counted until the next character shows whether they come before
  // a quote.
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // For a\"b the one backslash before the quote becomes 2*1+1=3, giving a\\\"b. Before any other
    // character they are written unchanged.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::u16string build_command_line(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& argument : command) {
    // Comparing addresses puts no blank before the first argument. An empty command gives an empty
    // line.
    if (&argument != &command.front()) line += ' ';
    line += quote_argument(argument);
  }
  // Invalid UTF-8 bytes are replaced by utf8_lossy before the conversion to UTF-16.
  std::u16string wide = *to_utf16(platform::utf8_lossy(line));
  wide += u'\0';
  return wide;
}

std::string join_command_line(const std::vector<std::string>& command) {
  std::string joined;
  for (const std::string& argument : command) {
    if (&argument != &command.front()) joined += ' ';
    joined += argument;
  }
  return std::string(utf8_prefix(joined, kSummaryLimit));
}

}  // namespace sandbox
