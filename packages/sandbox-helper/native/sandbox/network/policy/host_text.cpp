/*
 * Text steps on host strings: trimming trailing dots, producing the comparable name form, cutting
 * off brackets or a port, and a control-character check that gates lookups.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"

#include <algorithm>
#include <cstdint>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {

std::string_view trim_trailing_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> comparable_name(std::string_view text) {
  std::optional<std::string> name(text);
  // This is the OR of every byte, and it reaches 0x80 only when some byte is beyond ASCII. A pure
  // ASCII name therefore needs just the one lowering pass.
  uint8_t high_bits = 0;  // one pass for the usual ASCII name
  for (char& c : *name) {
    high_bits |= static_cast<uint8_t>(c);
    c = ascii_lower(c);
  }
  if (high_bits < 0x80) return name;
  // The conversion starts again from the original text, and the lowered copy is dropped.
  name = idna_to_ascii(text);
  if (!name) return std::nullopt;
  name->resize(trim_trailing_dots(*name).size());
  if (name->empty()) return std::nullopt;
  return name;
}

std::string_view strip_brackets_or_port(std::string_view host) {
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return host;
    return host.substr(1, close - 1);
  }
  std::size_t colon = host.find(':');
  // A second ":" marks an unbracketed IPv6 literal, which stays whole; "host:8080" gives "host".
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos &&
      is_ascii_digits(host.substr(colon + 1)))
    return host.substr(0, colon);
  return host;
}

bool can_be_looked_up(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace sandbox
