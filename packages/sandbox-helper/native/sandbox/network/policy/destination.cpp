#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"
#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

// A bracketed host is the brackets and what they hold, then nothing or a ":port"; what
// else follows the "]" would be dropped from the name but not by a resolver.
bool brackets_close_the_host(std::string_view host) {
  if (!host.starts_with('[')) return true;
  std::size_t close = host.find(']');
  if (close == std::string_view::npos) return true;  // the "[" stays in the name
  std::string_view after = host.substr(close + 1);
  return after.empty() || (after.starts_with(':') && is_ascii_digits(after.substr(1)));
}

}  // namespace

Destination read_destination(std::string_view host, uint16_t port) {
  std::string_view text = trim_white_space(host);
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  bool whole = brackets_close_the_host(text);
  text = trim_trailing_dots(trim_white_space(strip_brackets_or_port(text)));
  std::optional<std::string> name = comparable_name(text);
  // Recorded as written, lower-cased; never looked up.
  if (!name) return {std::string(host), to_lower_full(text), port, false};
  Destination out{std::string(host), std::move(*name), port, false};
  for (char c : out.name) {  // ASCII now
    if (c == '\\' || c == '[' || c == ']' || is_white_space(static_cast<uint8_t>(c))) return out;
  }
  out.can_be_looked_up = whole && can_be_looked_up(host);
  return out;
}

}  // namespace sandbox
