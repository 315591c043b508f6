#include "packages/sandbox-helper/native/sandbox/network/policy/rule.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

std::unexpected<platform::Error> rule_error(std::string_view message) {
  return platform::fail(fmt::format("invalid pattern: {}", message));
}

// "[label](target)" anywhere in the text: keep what precedes the "[" and the label.
std::string unwrap_link(std::string_view text) {
  // Only the first "[" and first "]" count. "see [a.test](x)" gives "see a.test", while "[a.test]
  // b" stays whole because no "(" follows the "]".
  std::size_t open = text.find('[');
  std::size_t close = text.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close ||
      close + 1 >= text.size() || text[close + 1] != '(')
    return std::string(text);
  return fmt::format("{}{}", text.substr(0, open), text.substr(open + 1, close - open - 1));
}

// The host the rule names, in its letters as written.
std::string_view host_pattern(std::string_view text) {
  if (std::size_t scheme = text.find("://"); scheme != std::string_view::npos)
    text.remove_prefix(scheme + 3);
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos)
    text = text.substr(0, slash);
  // Port and brackets go before the trailing dots are trimmed, so "a.test.:443" loses ":443" first
  // and then its dot.
  text = strip_brackets_or_port(text);
  return trim_trailing_dots(trim_white_space(text));
}

}  // namespace

platform::Result<ParsedRule> parse_rule(std::string_view rule) {
  // Trimmed twice: before unwrapping so a link with outer spaces is still seen, and after, since
  // the label may carry its own spaces.
  std::string unwrapped = unwrap_link(trim_white_space(rule));
  std::string_view text = trim_white_space(unwrapped);
  if (text.empty()) return rule_error("empty pattern");

  if (auto network = parse_ip_network(text))
    return ParsedRule{ParsedRule::Kind::network, std::string(text), {}, *network};

  std::string_view pattern = host_pattern(text);
  if (pattern.empty()) return rule_error("empty domain pattern");
  auto not_a_name = [&] {
    // The message quotes the whole trimmed text, not the cut pattern.
    return rule_error(fmt::format("`{}` is not a valid internationalized domain name", text));
  };
  // "*.*.b.test" takes this branch: the suffix is "b.test", the stars are "*.*." and the reported
  // text is "*.*.b.test".
  if (pattern.starts_with("*.")) {
    std::string_view suffix = pattern;
    while (suffix.starts_with("*.")) suffix.remove_prefix(2);
    // A pattern of only "*." prefixes, such as "*.", has nothing left to match under.
    if (suffix.empty()) return rule_error("invalid wildcard pattern");
    std::optional<std::string> host = comparable_name(suffix);
    if (!host) return not_a_name();
    // A "*" left inside the suffix, as in "*.a*", is refused here.
    if (host->find('*') != std::string::npos) return rule_error("invalid wildcard pattern");
    std::string_view stars = pattern.substr(0, pattern.size() - suffix.size());
    return ParsedRule{
        ParsedRule::Kind::wildcard, fmt::format("{}{}", stars, *host), std::move(*host), {}};
  }
  std::optional<std::string> host = comparable_name(pattern);
  if (!host) return not_a_name();
  // A lone "*" reaches this branch, because it does not start with "*.", and is refused as
  // unsupported.
  if (host->find_first_of("*?") != std::string::npos)
    return rule_error("unsupported wildcard pattern");
  return ParsedRule{ParsedRule::Kind::exact, *host, *host, {}};
}

}  // namespace sandbox
