/*
 * Checks decide_destination against policies built from deny lists, allow lists and a default
 * action. Each host goes through read_destination first. The tests compare the action, the reason
 * and the reported rule text. They also show that IP rules act only on resolved addresses and that
 * hosts a resolver would read differently are refused before any rule. They cover names beyond
 * ASCII meeting rules as A-labels, the by_network mark, and the log and page words for each
 * reason.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"

#include <gtest/gtest.h>

#include "platform/testing/must.hpp"

namespace sandbox {
namespace {

using platform::testing::must;

// Builds the matcher through build_policy_matcher, the same path the policy takes outside tests.
PolicyMatcher matcher(std::vector<std::string> deny, std::vector<std::string> allow,
                      DefaultAction default_action) {
  NetworkPolicy policy;
  policy.deny = std::move(deny);
  policy.allow = std::move(allow);
  policy.default_action = default_action;
  return must(build_policy_matcher(policy));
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
  // Row one: a host on both lists is denied, so the deny list wins. Row three: any allow list
  // denies unlisted hosts, even under default allow, and reports allow_list. With no lists, the
  // default alone decides. The last two rows show case, a trailing dot and a port still hitting
  // "bad.test", which is reported in its normalised form.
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
    // Port 0 and no addresses leave only name rules to decide.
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
  // Nothing matches, but because an allow list exists, the mapped address is denied.
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), mapped).action, Action::deny);
  EXPECT_EQ(decide_destination(m, read_destination("name.test", 0), loopback).action,
            Action::allow);
}

TEST(DecideDestination, AHostNoResolverCanLookUpIsDeniedBeforeAnyRule) {
  using namespace std::string_view_literals;
  // Each host below would otherwise pass, by the wildcard as text or by the loopback network. Each
  // is still denied as invalid_host, so that check runs before both name and network rules. The
  // list covers a NUL, control characters, a tab, DEL, a backslash escape, brackets, a space and a
  // Hebrew label with a Latin letter.
  PolicyMatcher m = matcher({}, {"*.allowed.example", "127.0.0.0/8"}, DefaultAction::allow);
  std::vector<IpAddress> loopback{*parse_ip_address("127.0.0.1")};
  for (std::string_view host :
       {"localhost\0.allowed.example"sv, "127.0.0.1\0.allowed.example"sv,
        "localhost\x01.allowed.example"sv, "a\t.allowed.example"sv, "a\x7f.allowed.example"sv,
        "\x1f"sv, "x.allowed.exampl\\101"sv, "[x.allowed.example].evil.test"sv,
        "a b.allowed.example"sv, "\u05d0a.allowed.example"sv}) {
    Decision d = decide_destination(m, read_destination(host, 0), loopback);
    EXPECT_EQ(d.action, Action::deny) << host;
    EXPECT_EQ(d.reason, DecisionReason::invalid_host) << host;
    EXPECT_FALSE(d.matched_rule) << host;
  }
  // A plain name under the same wildcard is allowed, so the denials above come from the host's
  // form alone.
  EXPECT_EQ(decide_destination(m, read_destination("a.allowed.example", 0), {}).action,
            Action::allow);
}

// Rules and destinations meet as IDNA A-labels, whichever spelling each side is written in.
TEST(DecideDestination, NamesBeyondAsciiMeetAsALabels) {
  using enum DecisionReason;
  struct Case {
    const char* rule;  // the one deny rule; default allow
    const char* host;
    DecisionReason reason;
    const char* matched;
  };
  std::string long_label;
  // 60 "ü" make a label whose A-label form is too long, so long_name has no A-label form.
  for (int i = 0; i < 60; ++i) long_label += "\u00fc";
  std::string long_name = long_label + ".d\u00e9nied.test";
  // Each row has one deny rule under default allow. The match is always reported in A-label form,
  // however the rule was written. "ß" is kept rather than mapped to "ss", and fullwidth letters
  // fold to ASCII.
  const Case cases[] = {
      {"d\u00e9nied.test", "xn--dnied-bsa.test", deny_list, "xn--dnied-bsa.test"},
      {"d\u00e9nied.test", "d\u00e9nied.test", deny_list, "xn--dnied-bsa.test"},
      {"d\u00e9nied.test", "de\u0301nied.test", deny_list, "xn--dnied-bsa.test"},  // NFD
      {"de\u0301nied.test", "XN--DNIED-BSA.TEST.", deny_list, "xn--dnied-bsa.test"},
      {"D\u00c9NIED.test", "d\u00e9nied.test:443", deny_list, "xn--dnied-bsa.test"},
      {"d\u00e9nied.test", "denied.test", default_allow, nullptr},
      {"xn--bcher-kva.test", "b\u00fccher.test", deny_list, "xn--bcher-kva.test"},
      {"xn--bcher-kva.test", "B\u00dcCHER.test", deny_list, "xn--bcher-kva.test"},
      {"XN--BCHER-KVA.test", "bu\u0308cher.test.", deny_list, "xn--bcher-kva.test"},
      {"stra\u00dfe.test", "xn--strae-oqa.test", deny_list, "xn--strae-oqa.test"},
      {"stra\u00dfe.test", "strasse.test", default_allow, nullptr},
      {"\uff44\uff45\uff4e\uff49\uff45\uff44.test", "denied.test", deny_list, "denied.test"},
      {"denied.test", "\uff44\uff45\uff4e\uff49\uff45\uff44.test", deny_list, "denied.test"},
      // Wildcards: the suffix after "*." is what converts.
      {"*.b\u00fccher.test", "www.xn--bcher-kva.test", deny_list, "*.xn--bcher-kva.test"},
      {"*.B\u00dccher.test", "xn--bcher-kva.test", deny_list, "*.xn--bcher-kva.test"},
      {"*.xn--bcher-kva.test", "a.B\u00dcCHER.test", deny_list, "*.xn--bcher-kva.test"},
      {"*.b\u00fccher.test", "\u00fc.b\u00fccher.test", deny_list, "*.xn--bcher-kva.test"},
      {"*.*.bu\u0308cher.test", "www.b\u00fccher.test", deny_list, "*.*.xn--bcher-kva.test"},
      {"*.b\u00fccher.test", "xbu\u0308cher.test", default_allow, nullptr},
      // A destination without an A-label form is refused before any rule.
      {"*.d\u00e9nied.test", "\u05d0a.d\u00e9nied.test", invalid_host, nullptr},
      {"*.d\u00e9nied.test", "\ue000.d\u00e9nied.test", invalid_host, nullptr},
      {"*.d\u00e9nied.test", long_name.c_str(), invalid_host, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " against " + c.host);
    PolicyMatcher m = matcher({c.rule}, {}, DefaultAction::allow);
    Decision d = decide_destination(m, read_destination(c.host, 443), {});
    EXPECT_EQ(d.reason, c.reason);
    // Under default allow with a single deny rule, default_allow is the only reason that allows.
    EXPECT_EQ(d.action, c.reason == default_allow ? Action::allow : Action::deny);
    EXPECT_EQ(d.matched_rule,
              c.matched ? std::optional<std::string_view>(c.matched) : std::nullopt);
  }
  // An allow list written beyond ASCII lets the A-label through, and nothing else.
  PolicyMatcher allow = matcher({}, {"b\u00fccher.test"}, DefaultAction::deny);
  EXPECT_EQ(decide_destination(allow, read_destination("xn--bcher-kva.test", 443), {}).action,
            Action::allow);
  // "ü" is never folded to "u", so "bucher.test" is not on the list.
  EXPECT_EQ(decide_destination(allow, read_destination("bucher.test", 443), {}).action,
            Action::deny);
}

TEST(DecideDestination, OnlyAnAllowByNetworkRuleIsMarkedSo) {
  // Under default deny, only name.test or an address the /32 holds can be allowed.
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
  // allow_list and default_deny share the page text "not on allow list" but have different log
  // words.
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
