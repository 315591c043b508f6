#pragma once

// The rule lists matched the plain way: every entry in turn, as the matching order is
// stated. The reference the compiled RuleList is checked against in tests and compared
// with in the benchmark.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox::testing {

inline std::optional<std::string_view> linear_match(const RuleList& list, std::string_view host,
                                                    std::span<const IpAddress> addresses) {
  std::string lowered = to_lower_full(trim_trailing_dots(trim_white_space(host)));
  std::string_view name = strip_brackets_or_port(lowered);
  for (const auto& e : list.exact())
    if (e.name == name) return e.text;
  for (const auto& e : list.wildcard()) {
    std::string dotted = "." + e.name;
    if (name == e.name || name.ends_with(dotted)) return e.text;
  }
  for (const IpAddress& address : addresses)
    for (const auto& e : list.networks())
      if (e.network.contains(address)) return e.text;
  return std::nullopt;
}

}  // namespace sandbox::testing
