#include "brisq/brisqctl/stderr_line.hpp"

#include <unistd.h>

#include <string>

#include "platform/files.hpp"

namespace brisqctl {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // A closed standard error leaves nothing to report to.
  (void)platform::write_all(STDERR_FILENO, line);
}

}  // namespace brisqctl
