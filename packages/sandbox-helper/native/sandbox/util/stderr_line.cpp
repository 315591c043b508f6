/*
 * Appends the line feed to its own copy and ignores the write's result.
 */
#include "packages/sandbox-helper/native/sandbox/util/stderr_line.hpp"

#include "platform/standard_streams.hpp"

namespace sandbox {

void stderr_line(std::string text) {
  text += '\n';
  (void)platform::write_stderr(text);
}

}  // namespace sandbox
