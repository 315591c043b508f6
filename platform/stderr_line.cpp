/*
 * The text and its line feed are built into one string and handed to write_all together; a failed
 * write is dropped.
 */
#include "platform/stderr_line.hpp"

#include <unistd.h>

#include <string>

#include "platform/files.hpp"

namespace platform {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace platform
