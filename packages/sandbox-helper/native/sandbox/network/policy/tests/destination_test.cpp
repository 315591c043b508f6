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
      {"b\u00fccher.test", "b\u00fccher.test", true},
      {"\u0105\u00e0.test", "\u0105\u00e0.test", true},  // bytes 0x85 and 0xA0 inside
      {"xn--bcher-kva.test", "xn--bcher-kva.test", true},
      {"", "", true},
      // A resolver would read these as another name than the one the rules see.
      {"x.evil.tes\\116", "x.evil.tes\\116", false},  // an escape the DNS resolver decodes
      {"x\\.evil.test", "x\\.evil.test", false},
      {"[allowed.test].evil.test", "allowed.test", false},
      {"[allowed.test]x", "allowed.test", false},
      {"[::1", "[::1", false},
      {"a]b.test", "a]b.test", false},
      {"allowed .test", "allowed .test", false},
      {"allowed.test\u3000.evil.test", "allowed.test\u3000.evil.test", false},
      {"\u212Aey.test", "key.test", false},  // Kelvin sign
      {"B\u00dcCHER.test", "b\u00fccher.test", false},
      {"\u0130.test", "i\u0307.test", false},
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
