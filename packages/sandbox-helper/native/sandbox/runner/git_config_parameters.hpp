#pragma once

#include <string>
#include <string_view>

// GIT_CONFIG_PARAMETERS, where `git -c` leaves its entries for the commands it starts:
// single-quoted words, `'key'='value'` or the older `'key=value'`, separated by white space.
namespace sandbox {

// Whether Git reads `text` as a whole list of entries; Git refuses to run on one it cannot
// read. Only the quoting and the layout are checked, not the keys.
bool git_reads_config_parameters(std::string_view text);

// One entry as `git -c key=value` writes it: `'key'='value'`, a `'` or `!` inside written
// `'\''` or `'\!'`.
std::string git_config_parameter(std::string_view key, std::string_view value);

}  // namespace sandbox
