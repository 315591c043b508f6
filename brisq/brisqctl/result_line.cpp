/*
 * Formats and writes the single JSON result line of a build.
 */
#include "brisq/brisqctl/result_line.hpp"

#include "platform/json_escape.hpp"
#include "platform/standard_streams.hpp"
#include "platform/utf8.hpp"

namespace brisqctl {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  // Invalid UTF-8 is replaced before escaping, so the escaper only ever sees valid text.
  platform::append_json_escaped(out, platform::utf8_lossy(text));
  out += '"';
  return out;
}

std::string format_result_line(const Outcome& outcome) {
  if (outcome) {
    // The count goes in as a bare number and the directory as an escaped string.
    return "{\"success\":[" + std::to_string(outcome->count) + "," +
           json_string(outcome->index_dir) + "],\"error\":null}\n";
  }
  return "{\"success\":null,\"error\":" + json_string(outcome.error().text()) + "}\n";
}

void write_result_line(const Outcome& outcome) {
  // Nothing sensible is left to do when standard output is gone.
  (void)platform::write_stdout(format_result_line(outcome));
}

}  // namespace brisqctl
