#pragma once

// The rule lists matched the plain way: every entry in turn, as the matching order is
// stated. The reference the compiled RuleList is checked against in tests and compared
// with in the benchmark.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"

namespace sandbox::testing {

inline std::optional<std::string_view> linear_match(const RuleList& list, std::string_view host,
                                                    std::span<const IpAddress> addresses) {
  std::string name = read_destination(host, 0).name;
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
