/*
 * Table-driven tests for parse_rule, which turns one policy rule string into a ParsedRule of kind
 * exact, wildcard or network. Each row gives the rule, the kind, the text the rule reports (or the
 * error's display for a failure) and the host kept for matching. The host is compared only for
 * kinds other than network. A second test checks the address and prefix length a network rule
 * holds.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/rule.hpp"

#include <gtest/gtest.h>

#include "platform/testing/must.hpp"

namespace sandbox {
namespace {

using platform::testing::must;

using Kind = ParsedRule::Kind;

// One row of the table. `ok` defaults to true so only failure rows set it, and a failure row's
// `kind` is never compared.
struct Case {
  const char* rule;
  Kind kind;
  const char* text;  // the reported text; for errors, the error's display
  const char* host;  // exact host or wildcard suffix; "" for networks and errors
  bool ok = true;
};

TEST(ParseRule, RuleTable) {
  // A wildcard must start with one or more "*." groups and its host is the rest, so
  // "*.ex?mple.com" passes while "ex?mple.com" does not. A '*' or '?' not led by "*." gives
  // "unsupported wildcard pattern". A '*' after the leading groups, or nothing left after them,
  // gives "invalid wildcard pattern". A name beyond ASCII with no A-label form fails with the
  // trimmed rule quoted in the message.
  const Case cases[] = {
      {"example.com", Kind::exact, "example.com", "example.com"},
      {"  HTTPS://User:pw@Example.COM:8443/path?q ", Kind::exact, "user:pw@example.com:8443",
       "user:pw@example.com:8443"},
      {"https://Example.COM:8443/path", Kind::exact, "example.com", "example.com"},
      {"example.com.", Kind::exact, "example.com", "example.com"},
      {"example.com.:443", Kind::exact, "example.com", "example.com"},
      {"example.com:", Kind::exact, "example.com", "example.com"},
      {"a:b:c", Kind::exact, "a:b:c", "a:b:c"},
      // Names beyond ASCII as IDNA A-labels; ASCII names as written, lower-cased.
      {"\u00a0B\u00dcCHER.example\u3000", Kind::exact, "xn--bcher-kva.example",
       "xn--bcher-kva.example"},
      {"https://bu\u0308cher.example\u3002:443/x", Kind::exact, "xn--bcher-kva.example",
       "xn--bcher-kva.example"},
      {"\u0130stanbul.test", Kind::exact, "xn--istanbul-o0e.test", "xn--istanbul-o0e.test"},
      {"XN--BCHER-KVA.example", Kind::exact, "xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"xn--zz.example", Kind::exact, "xn--zz.example", "xn--zz.example"},
      {"*.B\u00fccher.example", Kind::wildcard, "*.xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"*.*.b\u00fccher.example", Kind::wildcard, "*.*.xn--bcher-kva.example",
       "xn--bcher-kva.example"},
      // Links: the label is the rule.
      {"[Example.com](https://example.com/x)", Kind::exact, "example.com", "example.com"},
      {"[::1](http://x)", Kind::network, "::1", ""},
      {"[::1]:443", Kind::exact, "::1", "::1"},
      {"[::1]", Kind::exact, "::1", "::1"},
      {"x [example.com] (y)", Kind::exact, "x [example.com] (y)", "x [example.com] (y)"},
      {"[example.com] (y)", Kind::exact, "example.com", "example.com"},
      // Networks keep their text as written.
      {"10.0.0.0/8", Kind::network, "10.0.0.0/8", ""},
      {"10.0.0.0/255.0.0.0", Kind::network, "10.0.0.0/255.0.0.0", ""},
      {" 10.0.0.1 ", Kind::network, "10.0.0.1", ""},
      {"::1", Kind::network, "::1", ""},
      {"FE80::/10", Kind::network, "FE80::/10", ""},
      {"10.0.0.0/33", Kind::exact, "10.0.0.0", "10.0.0.0"},
      // Wildcards.
      {"*.Example.com", Kind::wildcard, "*.example.com", "example.com"},
      {"*.*.example.com", Kind::wildcard, "*.*.example.com", "example.com"},
      {"*.ex?mple.com", Kind::wildcard, "*.ex?mple.com", "ex?mple.com"},
      {"https://*.example.com:443/", Kind::wildcard, "*.example.com", "example.com"},
      // Errors.
      {"", Kind::exact, "invalid pattern: empty pattern", "", false},
      {" \t\n", Kind::exact, "invalid pattern: empty pattern", "", false},
      {"[ ](x)", Kind::exact, "invalid pattern: empty pattern", "", false},
      {"https://", Kind::exact, "invalid pattern: empty domain pattern", "", false},
      {"/path", Kind::exact, "invalid pattern: empty domain pattern", "", false},
      {"...", Kind::exact, "invalid pattern: empty domain pattern", "", false},
      {":80", Kind::exact, "invalid pattern: empty domain pattern", "", false},
      {"*.", Kind::exact, "invalid pattern: unsupported wildcard pattern", "", false},
      {"*", Kind::exact, "invalid pattern: unsupported wildcard pattern", "", false},
      {"a*.example.com", Kind::exact, "invalid pattern: unsupported wildcard pattern", "", false},
      {"ex?mple.com", Kind::exact, "invalid pattern: unsupported wildcard pattern", "", false},
      {"*.a*.com", Kind::exact, "invalid pattern: invalid wildcard pattern", "", false},
      {"*.*.", Kind::exact, "invalid pattern: invalid wildcard pattern", "", false},
      {"*.a*\u00fc.test", Kind::exact, "invalid pattern: invalid wildcard pattern", "", false},
      {"a*\u00fc.test", Kind::exact, "invalid pattern: unsupported wildcard pattern", "", false},
      // Beyond ASCII without an A-label form: the error names the rule.
      {" \u05d0a.test ", Kind::exact,
       "invalid pattern: `\u05d0a.test` is not a valid internationalized domain name", "", false},
      {"*.\ue000.test", Kind::exact,
       "invalid pattern: `*.\ue000.test` is not a valid internationalized domain name", "", false},
      {"https://a\u200d\u00fc.test/", Kind::exact,
       "invalid pattern: `https://a\u200d\u00fc.test/` is not a valid internationalized domain "
       "name",
       "", false},
      {"\u3002", Kind::exact,
       "invalid pattern: `\u3002` is not a valid internationalized domain name", "", false},
  };
  // Failure rows compare the error's display with `text`; success rows compare the kind and the
  // reported text.
  for (const Case& c : cases) {
    auto rule = parse_rule(c.rule);
    if (!c.ok) {
      ASSERT_FALSE(rule) << c.rule;
      EXPECT_EQ(rule.error().text(), c.text) << c.rule;
      continue;
    }
    ASSERT_TRUE(rule) << c.rule << ": " << rule.error().text();
    EXPECT_EQ(rule->kind, c.kind) << c.rule;
    EXPECT_EQ(rule->text, c.text) << c.rule;
    // A network row's host column is "" and skipped, since such a rule carries its `network` field
    // instead, checked in the next test.
    if (c.kind != Kind::network) {
      EXPECT_EQ(rule->host, c.host) << c.rule;
    }
  }
}

TEST(ParseRule, NetworkRuleHoldsItsNetwork) {
  auto rule = parse_rule("[fe80::](x)");
  ASSERT_TRUE(rule);
  ASSERT_EQ(rule->kind, Kind::network);
  EXPECT_EQ(rule->network.prefix, 128);
  EXPECT_EQ(rule->network.address.text(), "fe80::");
  EXPECT_EQ(must(parse_rule("10.0.0.0/255.255.0.0")).network.prefix, 16);
}

}  // namespace
}  // namespace sandbox
