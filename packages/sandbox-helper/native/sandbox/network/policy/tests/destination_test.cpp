#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

using namespace std::string_view_literals;

TEST(ReadDestination, OneNameForRulesRecordsAndTheResolver) {
  struct Case {
    std::string_view given;
    std::string_view name;
    bool can_be_looked_up;
  };
  std::string long_label;
  for (int i = 0; i < 60; ++i) long_label += "\u00fc";
  long_label += ".test";
  const Case cases[] = {
      {"Example.COM.", "example.com", true},
      {" example.com.:443 ", "example.com", true},
      {"allowed.test\u3000", "allowed.test", true},
      {"\u00a0allowed.test...", "allowed.test", true},
      {"user:pw@Host.test:8080", "host.test", true},
      {"a@b@c.test", "c.test", true},
      {"[::1]", "::1", true},
      {"[::1]:8080", "::1", true},
      {"::1", "::1", true},
      {"example.com:http", "example.com:http", true},
      {"xn--bcher-kva.test", "xn--bcher-kva.test", true},
      {"XN--BCHER-KVA.test", "xn--bcher-kva.test", true},
      {"xn--zz.test", "xn--zz.test", true},  // ASCII is never converted, nor checked as IDNA
      // Beyond ASCII: looked up, matched and recorded as IDNA A-labels.
      {"b\u00fccher.test", "xn--bcher-kva.test", true},
      {"B\u00dcCHER.test", "xn--bcher-kva.test", true},
      {"bu\u0308cher.test", "xn--bcher-kva.test", true},           // NFD
      {"b\u00fccher.test\u3002:443", "xn--bcher-kva.test", true},  // ideographic full stop
      {"\u0105\u00e0.test", "xn--0ca7e.test", true},               // bytes 0x85 and 0xA0 inside
      {"stra\u00dfe.test", "xn--strae-oqa.test", true},            // nontransitional: not "strasse"
      {"\u212Aey.test", "key.test", true},                         // Kelvin sign
      {"\u0130.test", "xn--i-9bb.test", true},
      {"\uff44\uff45\uff4e\uff49\uff45\uff44.test", "denied.test", true},  // fullwidth
      {"", "", true},
      // A resolver would read these as another name than the one the rules see.
      {"x.evil.tes\\116", "x.evil.tes\\116", false},  // an escape the DNS resolver decodes
      {"x\\.evil.test", "x\\.evil.test", false},
      {"[allowed.test].evil.test", "allowed.test", false},
      {"[allowed.test]x", "allowed.test", false},
      {"[::1", "[::1", false},
      {"a]b.test", "a]b.test", false},
      {"allowed .test", "allowed .test", false},
      {"allowed.test\u3000.evil.test", "allowed.test .evil.test", false},
      {"\uff3cx.b\u00fccher.test", "\\x.xn--bcher-kva.test", false},  // fullwidth backslash
      // Beyond ASCII without an A-label form: kept lower-cased as written, never looked up.
      {"\u05d0a.test", "\u05d0a.test", false},  // bidi: a Hebrew label with a Latin letter
      {"a\u200d\u00fc.test", "a\u200d\u00fc.test", false},  // joiner out of context
      {"\ue000.TEST", "\ue000.test", false},                // private use
      {"b\xff\u00fc.test", "b\xff\u00fc.test", false},      // not UTF-8
      {"b\u00fccher..test", "b\u00fccher..test", false},
      {long_label, long_label, false},  // 60 "ü": a label too long as an A-label
      {"\u3002", "\u3002", false},
      {"allowed.test\0.evil.test"sv, "allowed.test\0.evil.test"sv, false},
      {"allowed.test\t", "allowed.test", false},  // control characters refused anywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given));
    Destination d = read_destination(c.given, 8443);
    EXPECT_EQ(d.given, c.given);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.port, 8443);
    EXPECT_EQ(d.can_be_looked_up, c.can_be_looked_up);
  }
}

}  // namespace
}  // namespace sandbox
