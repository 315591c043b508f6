#include "packages/sandbox-helper/native/sandbox/network/policy/rule.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

std::unexpected<platform::Error> rule_error(std::string_view message) {
  return platform::fail(fmt::format("invalid pattern: {}", message));
}

// "[label](target)" anywhere in the text: keep what precedes the "[" and the label.
std::string unwrap_link(std::string_view text) {
  std::size_t open = text.find('[');
  std::size_t close = text.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close ||
      close + 1 >= text.size() || text[close + 1] != '(')
    return std::string(text);
  return fmt::format("{}{}", text.substr(0, open), text.substr(open + 1, close - open - 1));
}

std::string host_pattern(std::string_view text) {
  if (std::size_t scheme = text.find("://"); scheme != std::string_view::npos)
    text.remove_prefix(scheme + 3);
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos)
    text = text.substr(0, slash);
  text = strip_brackets_or_port(text);
  return to_lower_full(trim_trailing_dots(trim_white_space(text)));
}

}  // namespace

platform::Result<ParsedRule> parse_rule(std::string_view rule) {
  std::string unwrapped = unwrap_link(trim_white_space(rule));
  std::string_view text = trim_white_space(unwrapped);
  if (text.empty()) return rule_error("empty pattern");

  if (auto network = parse_ip_network(text))
    return ParsedRule{ParsedRule::Kind::network, std::string(text), {}, *network};

  std::string pattern = host_pattern(text);
  if (pattern.empty()) return rule_error("empty domain pattern");
  if (pattern.starts_with("*.")) {
    std::string_view suffix = pattern;
    while (suffix.starts_with("*.")) suffix.remove_prefix(2);
    if (suffix.empty() || suffix.find('*') != std::string_view::npos)
      return rule_error("invalid wildcard pattern");
    std::string host(suffix);
    return ParsedRule{ParsedRule::Kind::wildcard, std::move(pattern), std::move(host), {}};
  }
  if (pattern.find_first_of("*?") != std::string::npos)
    return rule_error("unsupported wildcard pattern");
  return ParsedRule{ParsedRule::Kind::exact, pattern, pattern, {}};
}

}  // namespace sandbox
