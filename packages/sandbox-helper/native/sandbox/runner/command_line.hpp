#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The command as one line of text: the quoted form a program's standard argument
// splitting reverses, and the short unquoted summary the command log shows.
namespace sandbox {

// The longest command summary, in bytes.
inline constexpr size_t kSummaryLimit = 200;

// An argument that is empty or holds a double quote or white space goes in double quotes,
// a double quote written \" and the backslashes before a quote or the closing quote
// doubled; any other argument is returned as it is, backslashes and all.
std::string quote_argument(std::string_view argument);

// The quoted arguments joined with blanks, in UTF-16 with one zero unit at the end.
std::u16string build_command_line(const std::vector<std::string>& command);

// The arguments joined with blanks, unquoted, cut to at most 200 bytes (before a
// character the cut would split).
std::string join_command_line(const std::vector<std::string>& command);

}  // namespace sandbox
