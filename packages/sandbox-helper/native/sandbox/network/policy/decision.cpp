/*
 * Maps decision reasons to their log and page words through one table indexed by the enum. It also
 * applies a policy matcher to a destination and its resolved addresses in a fixed order of checks.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"

#include <array>

namespace sandbox {
namespace {

struct ReasonWords {
  std::string_view log;
  std::string_view page;
};

// The entries follow the enum's order, because a reason's numeric value is its index here. A new
// reason goes in the same position, with the size raised.
constexpr std::array<ReasonWords, 7> kReasonWords{{
    {"deny_list", "deny list"},
    {"allow_list", "not on allow list"},
    {"default_deny", "not on allow list"},
    {"default_allow", "allowed by default"},
    {"policy_invalid", "policy invalid"},
    {"unsupported_protocol", "unsupported protocol"},
    {"invalid_host", "invalid host"},
}};

}  // namespace

std::string_view log_word(DecisionReason reason) {
  return kReasonWords[static_cast<std::size_t>(reason)].log;
}

std::string_view page_text(DecisionReason reason) {
  return kReasonWords[static_cast<std::size_t>(reason)].page;
}

std::string_view action_word(Action action) {
  return action == Action::allow ? "allow" : "deny";
}

Decision decide_destination(const PolicyMatcher& matcher, const Destination& destination,
                            std::span<const IpAddress> addresses) {
  if (!destination.can_be_looked_up)
    return {std::nullopt, Action::deny, DecisionReason::invalid_host};
  const std::string& name = destination.name;
  // Deny rules see both the name and the addresses, so a denied network blocks any name that
  // resolves into it.
  if (auto rule = matcher.deny.match(name, addresses))
    return {rule, Action::deny, DecisionReason::deny_list};
  if (auto rule = matcher.allow.match_name(name))
    return {rule, Action::allow, DecisionReason::allow_list};
  // The trailing true sets by_network. A name match, checked first, never sets it.
  if (auto rule = matcher.allow.match_address(addresses))
    return {rule, Action::allow, DecisionReason::allow_list, true};
  // A present but unmatched allow list denies with the allow_list reason, whose page text reads
  // "not on allow list".
  if (matcher.allow_list_present) return {std::nullopt, Action::deny, DecisionReason::allow_list};
  if (matcher.default_deny) return {std::nullopt, Action::deny, DecisionReason::default_deny};
  return {std::nullopt, Action::allow, DecisionReason::default_allow};
}

}  // namespace sandbox
