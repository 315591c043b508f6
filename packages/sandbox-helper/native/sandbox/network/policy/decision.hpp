#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"

namespace sandbox {

// Why a destination was allowed or denied.
enum class DecisionReason : uint8_t {
  deny_list,
  allow_list,
  default_deny,
  default_allow,
  policy_invalid,  // has its words, but no decision carries it
  unsupported_protocol,
  invalid_host,  // a host a resolver could read as another name: refused unmatched
};

// The word of the decision log: "deny_list", "allow_list", ...
std::string_view log_word(DecisionReason reason);
// The text of the blocked page: "deny list", "not on allow list", ...
std::string_view page_text(DecisionReason reason);

enum class Action : uint8_t { deny, allow };

// "deny" or "allow".
std::string_view action_word(Action action);

struct Decision {
  // The matched rule's text; points into the PolicyMatcher the decision was taken on, so
  // it lives as long as that matcher. Absent when the defaults decided.
  std::optional<std::string_view> matched_rule;
  Action action = Action::deny;
  DecisionReason reason = DecisionReason::default_deny;
  // Allowed by a network rule: that rule held one address, not the name, so a connection
  // may go only to the addresses an allow-list network holds.
  bool by_network = false;
};

// The deny list first, then the allow list; with neither matching, a non-empty allow list
// denies, and otherwise the policy's default decides. The port takes no part; the rules
// see the destination's name. A destination that cannot be looked up
// (Destination::can_be_looked_up) is denied before any rule.
Decision decide_destination(const PolicyMatcher& matcher, const Destination& destination,
                            std::span<const IpAddress> addresses);

}  // namespace sandbox
