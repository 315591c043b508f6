#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

// The proxy's one machine-read output, the first line on its standard output, read by the
// launcher (main/proxy_child.hpp):
//   "OK {http port} {socks port}\n"   e.g. "OK 50123 50122\n", once both listeners are bound
//   "ERR {sanitised error text}\n"    e.g. "ERR proxy_policy_error__bad_rule\n"
// The reader trims White_Space around the line and splits the ports on White_Space; a
// port is decimal digits after one optional "+", at most 65535; a single port means no
// SOCKS port (0) and words after the second are ignored.
namespace sandbox {

// "OK ..." in one unbuffered write: nothing is left to flush.
platform::Status write_proxy_handshake_line(uint16_t http_port, uint16_t socks_port);
// "ERR ..." with `error_text` through sanitize_label. A closed standard output is ignored.
void write_proxy_handshake_error(std::string_view error_text);

// The two ports of a hand-shake line (valid UTF-8, line end included or not). Errors are
// proxy start-up errors: the sanitised text of an "ERR " line, "proxy startup handshake
// failed" for any other line, or the port's own ("cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type").
platform::Result<std::pair<uint16_t, uint16_t>> parse_handshake_line(std::string_view line);

}  // namespace sandbox
