#include "brisq/brisqctl/stderr_line.hpp"

#include <string>

#include "platform/standard_streams.hpp"

namespace brisqctl {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // A closed standard error leaves nothing to report to.
  (void)platform::write_stderr(line);
}

}  // namespace brisqctl
