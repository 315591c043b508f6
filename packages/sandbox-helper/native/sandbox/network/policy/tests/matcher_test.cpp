/*
 * Tests compile_rule_list, match_rule_list and build_policy_matcher. Each table row is also
 * checked against linear_match, the entry-by-entry scan, so the compiled RuleList must agree with
 * it on every row. A seeded random test repeats that comparison over many generated lists and
 * probes.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"

#include <gtest/gtest.h>

#include <random>

#include "packages/sandbox-helper/native/sandbox/network/policy/tests/linear_rule_scan.hpp"

namespace sandbox {
namespace {

// Dereferences each parse, so only valid address texts may be passed.
std::vector<IpAddress> addresses(std::initializer_list<const char*> texts) {
  std::vector<IpAddress> out;
  for (const char* t : texts) out.push_back(*parse_ip_address(t));
  return out;
}

RuleList compile(std::vector<std::string> rules) {
  auto list = compile_rule_list(rules);
  // A bad rule fails the test with the compile error's text.
  EXPECT_TRUE(list) << list.error().text();
  return std::move(*list);
}

TEST(MatchRuleList, MatchingTable) {
  struct Case {
    std::vector<std::string> rules;
    const char* host;
    std::vector<IpAddress> addresses;
    const char* expected;  // nullptr: no match
  };
  const Case cases[] = {
      // Names: case, trailing dots, ports, brackets, white space.
      {{"example.com"}, "EXAMPLE.Com", {}, "example.com"},
      {{"example.com"}, "example.com...", {}, "example.com"},
      {{"example.com"}, " example.com:8080 ", {}, "example.com"},
      {{"example.com"}, "example.com.:443", {}, "example.com"},  // as the record names it
      {{"example.com"}, "example.com:http", {}, nullptr},
      {{"example.com"}, "www.example.com", {}, nullptr},
      {{"[::1]:443"}, "[::1]:8443", {}, "::1"},
      {{"[::1]:443"}, "::1", {}, "::1"},
      {{"[::1]:443"}, "localhost", addresses({"::1"}), nullptr},  // never an address rule
      // Names beyond ASCII meet as IDNA A-labels on both sides.
      {{"B\u00dcCHER.example"}, "b\u00fccher.EXAMPLE", {}, "xn--bcher-kva.example"},
      {{"b\u00fccher.example"}, "xn--bcher-kva.example", {}, "xn--bcher-kva.example"},
      {{"*.xn--bcher-kva.example"}, "WWW.B\u00dcCHER.example", {}, "*.xn--bcher-kva.example"},
      {{"\u0130.test"}, "\u0130.TEST", {}, "xn--i-9bb.test"},
      {{"b\u00fccher.example"}, "bucher.example", {}, nullptr},
      // Wildcards: the suffix itself and names under it, never a longer label.
      {{"*.corp.test"}, "corp.test", {}, "*.corp.test"},
      {{"*.corp.test"}, "a.b.corp.test", {}, "*.corp.test"},
      {{"*.corp.test"}, "xcorp.test", {}, nullptr},
      {{"*.b.c", "*.c"}, "a.b.c", {}, "*.b.c"},
      {{"*.c", "*.b.c"}, "a.b.c", {}, "*.c"},
      {{"*.*.c", "*.c"}, "x.c", {}, "*.*.c"},
      // Across kinds: exact, then wildcard, then network, whatever the order.
      {{"10.0.0.0/8", "*.example.com", "www.example.com"},
       "www.example.com",
       addresses({"10.0.0.1"}),
       "www.example.com"},
      {{"10.0.0.0/8", "*.example.com"},
       "www.example.com",
       addresses({"10.0.0.1"}),
       "*.example.com"},
      // Networks: the first address any network holds decides.
      {{"10.0.0.2/32", "10.0.0.1/32"}, "h", addresses({"10.0.0.1", "10.0.0.2"}), "10.0.0.1/32"},
      {{"10.0.0.0/8", "10.0.0.1"}, "h", addresses({"10.0.0.1"}), "10.0.0.0/8"},
      {{"10.0.0.1", "10.0.0.0/8"}, "h", addresses({"10.0.0.1"}), "10.0.0.1"},
      {{"10.0.0.0/255.0.0.0"}, "h", addresses({"10.200.0.1"}), "10.0.0.0/255.0.0.0"},
      {{"10.0.0.0/8"}, "10.0.0.1", {}, nullptr},  // the host text is never a network
      {{"10.0.0.0/8"}, "h", addresses({"::ffff:10.0.0.1"}), nullptr},
      {{"::ffff:10.0.0.0/104"}, "h", addresses({"10.0.0.1"}), nullptr},
      {{"::ffff:10.0.0.0/104"}, "h", addresses({"::ffff:10.1.2.3"}), "::ffff:10.0.0.0/104"},
      {{"0.0.0.0/0"}, "h", addresses({"::1"}), nullptr},
      {{"::/0"}, "h", addresses({"192.0.2.1", "2001:db8::1"}), "::/0"},
      {{"fe80::/10"}, "h", addresses({"FE80::1"}), "fe80::/10"},
      // Nothing to match against.
      {{}, "example.com", addresses({"10.0.0.1"}), nullptr},
      {{"example.com"}, "", {}, nullptr},
  };
  for (const Case& c : cases) {
    RuleList list = compile(c.rules);
    auto match = match_rule_list(list, c.host, c.addresses);
    // The label names only the first rule.
    std::string label = std::string(c.host) + " against " + (c.rules.empty() ? "" : c.rules[0]);
    if (!c.expected) {
      // The streamed *match is evaluated only when the expectation fails, that is, when a match
      // exists.
      EXPECT_FALSE(match) << label << " matched " << *match;
    } else {
      ASSERT_TRUE(match) << label;
      EXPECT_EQ(*match, c.expected) << label;
    }
    // Every row must also agree with the plain scan, including on which text is reported.
    EXPECT_EQ(match, testing::linear_match(list, c.host, c.addresses)) << label;
  }
}

TEST(CompileRuleList, StopsAtTheFirstBadRule) {
  // "*" does not start with "*.", so it fails as an exact name and "*.a*" is never reached.
  std::vector<std::string> rules{"ok.test", "*", "*.a*"};
  auto list = compile_rule_list(rules);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "invalid pattern: unsupported wildcard pattern");
}

TEST(BuildPolicyMatcher, CompilesDenyBeforeAllow) {
  NetworkPolicy policy;
  // Both lists hold a bad rule. The reported error is the deny list's empty rule, so deny is
  // compiled first.
  policy.deny = {"", "ok.test"};
  policy.allow = {"*"};
  auto matcher = build_policy_matcher(policy);
  ASSERT_FALSE(matcher);
  EXPECT_EQ(matcher.error().text(), "invalid pattern: empty pattern");

  policy.deny = {"bad.test"};
  policy.allow = {"good.test", "10.0.0.0/8"};
  policy.default_action = DefaultAction::allow;
  matcher = build_policy_matcher(policy);
  ASSERT_TRUE(matcher);
  // Default allow leaves default_deny false, and a non-empty allow list sets allow_list_present.
  EXPECT_FALSE(matcher->default_deny);
  EXPECT_TRUE(matcher->allow_list_present);
  EXPECT_EQ(matcher->deny.exact().size(), 1u);
  EXPECT_EQ(matcher->allow.networks().size(), 1u);
}

// The hash tables against the plain scan over many random lists: names drawn from a
// small alphabet so that suffixes and duplicates overlap, networks with mixed prefixes.
TEST(MatchRuleList, AgreesWithAPlainScan) {
  // A fixed seed makes a failing round reproducible.
  std::mt19937 random(15);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // "B" collides with "b" once lower-cased, and the short labels make suffixes overlap between
  // rules and probes.
  const char* labels[] = {"a", "b", "ab", "B", "xn--b", "c"};
  auto name = [&] {
    std::string out = labels[pick(6)];
    for (int i = pick(4); i > 0; --i) out = std::string(labels[pick(6)]) + "." + out;
    return out;
  };
  // Addresses come from tiny ranges: 10–11.0–2.0.0–3 for IPv4, and fd or fe with two varied bytes
  // for IPv6. This way the generated networks often hold the probes.
  auto address = [&] {
    std::array<uint8_t, 16> bytes{};
    if (pick(2) == 0)
      return IpAddress::v4({static_cast<uint8_t>(10 + pick(2)), static_cast<uint8_t>(pick(3)), 0,
                            static_cast<uint8_t>(pick(4))});
    bytes[0] = static_cast<uint8_t>(0xfd + pick(2));
    bytes[1] = static_cast<uint8_t>(pick(3));
    bytes[15] = static_cast<uint8_t>(pick(4));
    return IpAddress::v6(bytes);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> rules;
    for (int i = pick(12); i > 0; --i) {
      switch (pick(3)) {
        case 0:
          rules.push_back(name());
          break;
        case 1:
          rules.push_back("*." + name());
          break;
        default: {
          IpAddress a = address();
          // Few prefix lengths, so that lists share them.
          const int v4_prefixes[] = {0, 7, 8, 16, 30, 32}, v6_prefixes[] = {0, 7, 16, 120, 128};
          int prefix = a.is_v4() ? v4_prefixes[pick(6)] : v6_prefixes[pick(5)];
          // The random address may have bits past the prefix. The network ignores them, as the
          // ip_address tests show.
          rules.push_back(a.text() + "/" + std::to_string(prefix));
        }
      }
    }
    RuleList list = compile(rules);
    for (int probe = 0; probe < 20; ++probe) {
      // An optional trailing dot and port exercise read_destination on the probe, which must not
      // change the result.
      std::string host = name() + (pick(3) == 0 ? "." : "") + (pick(3) == 0 ? ":80" : "");
      std::vector<IpAddress> resolved;
      for (int i = pick(3); i > 0; --i) resolved.push_back(address());
      // ASSERT stops at the first disagreement and names the host and round.
      ASSERT_EQ(match_rule_list(list, host, resolved), testing::linear_match(list, host, resolved))
          << "host " << host << " round " << round;
    }
  }
}

}  // namespace
}  // namespace sandbox
