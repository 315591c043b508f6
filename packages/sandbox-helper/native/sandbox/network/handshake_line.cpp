/*
 * Writes and reads the proxy's start-up hand-shake line. The writers put an "OK" line with both
 * ports, or an "ERR" line with sanitised text, on standard output. The reader trims the line,
 * splits an "OK" line into White_Space-separated words and parses the first one or two as ports.
 * It turns an "ERR" line or any other line into a start-up error.
 */
#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/util/port_number.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "platform/standard_streams.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// Runs of White_Space of any length separate words, and leading or trailing space yields no empty
// word. A byte that starts no valid UTF-8 sequence (length 0) advances by one, so the loop always
// moves on. Example: "50123  50122" gives "50123" and "50122".
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t n = white_space_at(text.substr(i));
    if (n > 0) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      size_t length = platform::utf8_sequence_length(text.substr(i));
      i += length == 0 ? 1 : length;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Port errors keep their own text but are wrapped as start-up errors.
platform::Result<uint16_t> port_of(std::string_view word) {
  auto port = parse_port_number(word);
  if (!port) return platform::fail(proxy_startup_error(port.error().text()));
  return *port;
}

}  // namespace

platform::Status write_proxy_handshake_line(uint16_t http_port, uint16_t socks_port) {
  return platform::write_stdout(fmt::format("OK {} {}\n", http_port, socks_port));
}

void write_proxy_handshake_error(std::string_view error_text) {
  (void)platform::write_stdout("ERR " + sanitize_label(error_text) + "\n");
}

platform::Result<std::pair<uint16_t, uint16_t>> parse_handshake_line(std::string_view line) {
  std::string_view trimmed = trim_white_space(line);
  if (trimmed.starts_with("OK ")) {
    auto ports = words(trimmed.substr(3));
    if (ports.empty()) return platform::fail(proxy_startup_error("proxy startup handshake failed"));
    uint16_t http = TRY(port_of(ports[0]));
    // A single word is accepted: "OK 50123" gives {50123, 0}, with 0 meaning no SOCKS port. Words
    // after the second are never read.
    if (ports.size() == 1) return std::pair<uint16_t, uint16_t>{http, 0};
    uint16_t socks = TRY(port_of(ports[1]));
    return std::pair<uint16_t, uint16_t>{http, socks};
  }
  if (trimmed.starts_with("ERR ")) {
    // The text after "ERR " is sanitised again, so whatever the other side wrote reaches the error
    // only as a sanitised label.
    return platform::fail(proxy_startup_error(sanitize_label(trimmed.substr(4))));
  }
  return platform::fail(proxy_startup_error("proxy startup handshake failed"));
}

}  // namespace sandbox
