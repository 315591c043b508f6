#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

PolicyMatcher matcher(std::vector<std::string> deny, std::vector<std::string> allow,
                      DefaultAction default_action) {
  NetworkPolicy policy;
  policy.deny = std::move(deny);
  policy.allow = std::move(allow);
  policy.default_action = default_action;
  return *build_policy_matcher(policy);
}

TEST(DecideDestination, DecisionTable) {
  using enum DecisionReason;
  using enum DefaultAction;
  struct Case {
    std::vector<std::string> deny, allow;
    DefaultAction default_action;
    const char* host;
    Action action;
    DecisionReason reason;
    const char* rule;
  };
  const Case cases[] = {
      {{"*.example.com"},
       {"evil.example.com"},
       allow,
       "evil.example.com",
       Action::deny,
       deny_list,
       "*.example.com"},
      {{"bad.test"}, {"*.test"}, deny, "good.test", Action::allow, allow_list, "*.test"},
      {{}, {"good.test"}, allow, "other.test", Action::deny, allow_list, nullptr},
      {{}, {"good.test"}, deny, "other.test", Action::deny, allow_list, nullptr},
      {{}, {}, deny, "other.test", Action::deny, default_deny, nullptr},
      {{"bad.test"}, {}, allow, "other.test", Action::allow, default_allow, nullptr},
      {{"bad.test"}, {}, allow, "BAD.test.:443", Action::allow, default_allow, nullptr},
      {{"bad.test"}, {}, allow, "BAD.test.", Action::deny, deny_list, "bad.test"},
  };
  for (const Case& c : cases) {
    PolicyMatcher m = matcher(c.deny, c.allow, c.default_action);
    Decision d = decide_destination(m, c.host, {});
    EXPECT_EQ(d.action, c.action) << c.host;
    EXPECT_EQ(d.reason, c.reason) << c.host;
    if (c.rule) {
      ASSERT_TRUE(d.matched_rule) << c.host;
      EXPECT_EQ(*d.matched_rule, c.rule) << c.host;
    } else {
      EXPECT_FALSE(d.matched_rule) << c.host;
    }
  }
}

TEST(DecideDestination, AddressesDecideOnlyThroughNetworkRules) {
  PolicyMatcher m = matcher({"10.0.0.0/8"}, {"127.0.0.1"}, DefaultAction::allow);
  std::vector<IpAddress> inside{*parse_ip_address("10.1.1.1")};
  std::vector<IpAddress> mapped{*parse_ip_address("::ffff:10.1.1.1")};
  std::vector<IpAddress> loopback{*parse_ip_address("127.0.0.1")};
  EXPECT_EQ(decide_destination(m, "name.test", inside).reason, DecisionReason::deny_list);
  // Not held by the IPv4 network; the IPv6-only outgoing socket keeps it from 10.1.1.1.
  EXPECT_EQ(decide_destination(m, "name.test", mapped).reason, DecisionReason::allow_list);
  EXPECT_EQ(decide_destination(m, "name.test", mapped).action, Action::deny);
  EXPECT_EQ(decide_destination(m, "name.test", loopback).action, Action::allow);
}

TEST(DecisionReason, Words) {
  using enum DecisionReason;
  const std::tuple<DecisionReason, const char*, const char*> words[] = {
      {deny_list, "deny_list", "deny list"},
      {allow_list, "allow_list", "not on allow list"},
      {default_deny, "default_deny", "not on allow list"},
      {default_allow, "default_allow", "allowed by default"},
      {policy_invalid, "policy_invalid", "policy invalid"},
      {unsupported_protocol, "unsupported_protocol", "unsupported protocol"},
  };
  for (auto [reason, log, page] : words) {
    EXPECT_EQ(log_word(reason), log);
    EXPECT_EQ(page_text(reason), page);
  }
}

}  // namespace
}  // namespace sandbox
