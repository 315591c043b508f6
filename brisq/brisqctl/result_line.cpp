#include "brisq/brisqctl/result_line.hpp"

#include "brisq/brisqctl/utf8_text.hpp"
#include "platform/standard_streams.hpp"

namespace brisqctl {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : utf8_lossy(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_result_line(const Outcome& outcome) {
  if (outcome) {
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
