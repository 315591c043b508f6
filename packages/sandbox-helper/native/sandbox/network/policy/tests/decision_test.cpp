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
      {{"bad.test"}, {}, allow, "BAD.test.:443", Action::deny, deny_list, "bad.test"},
      {{"bad.test"}, {}, allow, "BAD.test.", Action::deny, deny_list, "bad.test"},
  };
  for (const Case& c : cases) {
    PolicyMatcher m = matcher(c.deny, c.allow, c.default_action);
    Decision d = decide_destination(m, read_destination(c.host, 0), {});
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
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), inside).reason,
            DecisionReason::deny_list);
  // Not held by the IPv4 network; the IPv6-only outgoing socket keeps it from 10.1.1.1.
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), mapped).reason,
            DecisionReason::allow_list);
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), mapped).action, Action::deny);
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), loopback).action,
            Action::allow);
}

TEST(DecideDestination, AHostNoResolverCanLookUpIsDeniedBeforeAnyRule) {
  using namespace std::string_view_literals;
  PolicyMatcher m = matcher({}, {"*.allowed.example", "127.0.0.0/8"}, DefaultAction::allow);
  std::vector<IpAddress> loopback{*parse_ip_address("127.0.0.1")};
  for (std::string_view host :
       {"localhost\0.allowed.example"sv, "127.0.0.1\0.allowed.example"sv,
        "localhost\x01.allowed.example"sv, "a\t.allowed.example"sv, "a\x7f.allowed.example"sv,
        "\x1f"sv, "x.allowed.exampl\\101"sv, "[x.allowed.example].evil.test"sv,
        "a b.allowed.example"sv, "\u212Aey.allowed.example"sv}) {
    Decision d = decide_destination(m, read_destination(host, 0), loopback);
    EXPECT_EQ(d.action, Action::deny) << host;
    EXPECT_EQ(d.reason, DecisionReason::invalid_host) << host;
    EXPECT_FALSE(d.matched_rule) << host;
  }
  EXPECT_EQ(decide_destination(m, read_destination("a.allowed.example", 0), {}).action,
            Action::allow);
}

TEST(DecideDestination, OnlyAnAllowByNetworkRuleIsMarkedSo) {
  PolicyMatcher m = matcher({}, {"name.test", "127.0.0.2/32"}, DefaultAction::deny);
  std::vector<IpAddress> pair{*parse_ip_address("127.0.0.3"), *parse_ip_address("127.0.0.2")};
  Decision by_network = decide_destination(m, read_destination("other.test", 0), pair);
  EXPECT_EQ(by_network.action, Action::allow);
  EXPECT_TRUE(by_network.by_network);
  EXPECT_EQ(*by_network.matched_rule, "127.0.0.2/32");
  EXPECT_TRUE(m.allow.holds(pair[1]));
  EXPECT_FALSE(m.allow.holds(pair[0]));
  EXPECT_FALSE(decide_destination(m, read_destination("name.test", 0), pair).by_network);
  EXPECT_FALSE(
      decide_destination(matcher({}, {}, DefaultAction::allow), read_destination("x", 0), pair)
          .by_network);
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
      {invalid_host, "invalid_host", "invalid host"},
  };
  for (auto [reason, log, page] : words) {
    EXPECT_EQ(log_word(reason), log);
    EXPECT_EQ(page_text(reason), page);
  }
}

}  // namespace
}  // namespace sandbox
