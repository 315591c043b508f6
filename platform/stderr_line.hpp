#pragma once

#include <string_view>

namespace platform {

// Writes one message and a line feed to standard error in a single write, so that lines
// of concurrent tasks never interleave. A closed standard error is not an error.
void write_stderr_line(std::string_view text);

}  // namespace platform
