#include "brisq/brisqctl/stderr_line.hpp"

#include <string>

#include "platform/json_escape.hpp"
#include "platform/standard_streams.hpp"

namespace brisqctl {

void write_stderr_line(std::string_view text) {
  // A path with a line break in it must not split the message.
  std::string line;
  line.reserve(text.size() + 1);
  platform::append_escaping_controls(line, text);
  line += '\n';
  // A closed standard error leaves nothing to report to.
  (void)platform::write_stderr(line);
}

}  // namespace brisqctl
