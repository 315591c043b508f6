#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

// The one JSON line a build prints on standard output:
// {"success":[count,"index dir"],"error":null} or {"success":null,"error":"text"}.
namespace brisqctl {

struct BuildSuccess {
  uint64_t count = 0;
  std::string index_dir;
};

using Outcome = platform::Result<BuildSuccess>;

// A JSON string: only ", \, \b \t \n \f \r and \u00XX for other control bytes are
// escaped; DEL and non-ASCII pass unchanged. Bytes that are not UTF-8 become U+FFFD
// so that the line stays valid JSON.
std::string json_string(std::string_view text);

// The line, line feed included. An error shows only its outermost text.
std::string format_result_line(const Outcome& outcome);

// Writes the line to standard output in one piece.
void write_result_line(const Outcome& outcome);

}  // namespace brisqctl
