#pragma once

#include <string>

#include "platform/standard_streams.hpp"

namespace sandbox {

// One line on standard error, written whole so that lines of concurrent connections never
// interleave. Nothing is left to do when standard error is gone.
inline void write_stderr_line(std::string line) {
  line += '\n';
  (void)platform::write_stderr(line);
}

}  // namespace sandbox
