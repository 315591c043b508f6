#pragma once

#include <string_view>

namespace brisqctl {

// Writes one message and a line feed to standard error in a single write, so that
// lines of concurrent builds never interleave. Control characters are escaped as in
// the result line.
void write_stderr_line(std::string_view text);

}  // namespace brisqctl
