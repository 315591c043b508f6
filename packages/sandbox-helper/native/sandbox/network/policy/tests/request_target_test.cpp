/*
 * Tables check how request targets are split: parse_authority on its own, request_url on a
 * request's target plus an optional Host header, and format_host_port for the way back. Each row
 * gives the input and either the expected parts or the exact error text. Each loop stops at the
 * first row whose success or failure differs from the table.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(ParseAuthority, AuthorityTable) {
  // `host` doubles as the outcome flag: rows with nullptr expect a failure with `error`'s text.
  // Every row is parsed with 443 as the default port.
  struct Case {
    const char* text;
    const char* host;  // nullptr: an error
    uint16_t port;
    const char* error = "";
  };
  // Rows show that surrounding spaces and any user info up to the last '@' are dropped. A number
  // after the last ':' becomes the port, with leading zeros allowed, while "example.com:http" and
  // "fe80::abcd" stay whole and get 443. A bracketed host ignores text after ']' that does not
  // start with ':', and accepts a '+' sign on its port. An unbracketed "::1" splits into host ":"
  // and port 1. Ports run from 0 to 65535; an empty port after ':' is refused.
  const Case cases[] = {
      {"  user:secret@Example.com:8080 ", "Example.com", 8080},
      {"example.com", "example.com", 443},
      {"example.com:http", "example.com:http", 443},
      {":8080", "", 8080},
      {"a:b:80", "a:b", 80},
      {"example.com:080", "example.com", 80},
      {"example.com.", "example.com.", 443},
      {"a@b@host:1", "host", 1},
      {"example.com:0", "example.com", 0},
      {"example.com:65535", "example.com", 65535},
      {"[::1]:8443", "::1", 8443},
      {"[::1]", "::1", 443},
      {"[::1]x", "::1", 443},
      {"[::1]:+80", "::1", 80},
      {"[]", "", 443},
      {"::1", ":", 1},
      {"fe80::abcd", "fe80::abcd", 443},
      {"example.com:", nullptr, 0, "cannot parse integer from empty string"},
      {"[::1]:", nullptr, 0, "cannot parse integer from empty string"},
      {"[::1]:-1", nullptr, 0, "invalid digit found in string"},
      {"[::1]:+", nullptr, 0, "invalid digit found in string"},
      {"[::1]:8a", nullptr, 0, "invalid digit found in string"},
      {"[::1]:70000x", nullptr, 0, "number too large to fit in target type"},
      {"[::1", nullptr, 0, "invalid IPv6 host"},
      {"example.com:65536", nullptr, 0, "number too large to fit in target type"},
      {"example.com:99999999999999999999", nullptr, 0, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_authority(c.text, 443);
    if (!c.host) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

// Absolute targets carry their own host and win over the Host header. An origin-form target such
// as "/a?b=1" takes its host and port from the header, with scheme http and port 80 when the
// header has no port. A bare authority such as "example.com:443" is read as http. The scheme is
// lower-cased but the host keeps its case; ftp, like any non-https scheme shown, defaults to port
// 80. An empty path becomes "/", and a query with no path gets "/" in front.
TEST(RequestUrl, TargetsAndHostFields) {
  struct Case {
    const char* target;
    std::optional<std::string_view> host_field;
    const char* scheme;  // nullptr: an error
    const char* host;
    uint16_t port;
    // Holds the expected path and query for success rows, or the expected error text for failure
    // rows.
    const char* path_or_error;
  };
  // Failure rows cover a missing Host header for an origin-form target, a header with a byte
  // outside printable ASCII, and an empty header port; a leading tab in the header is dropped
  // instead of refused. The scheme rows show that a scheme must start with a letter and hold only
  // letters, digits, '+', '-' and '.', as "git+ssh-1.x" does. An empty scheme is refused.
  const Case cases[] = {
      {"https://example.com", std::nullopt, "https", "example.com", 443, "/"},
      {"/a?b=1", "example.com", "http", "example.com", 80, "/a?b=1"},
      {"/a", "example.com:8080", "http", "example.com", 8080, "/a"},
      {"http://example.com/a?b=1", "ignored.test", "http", "example.com", 80, "/a?b=1"},
      {"HTTP://Example.com:81", std::nullopt, "http", "Example.com", 81, "/"},
      {"http://example.com?q", std::nullopt, "http", "example.com", 80, "/?q"},
      {"ftp://example.com/f", std::nullopt, "ftp", "example.com", 80, "/f"},
      {"http://u:p@[::1]:8080/x", std::nullopt, "http", "::1", 8080, "/x"},
      {"example.com:443", std::nullopt, "http", "example.com", 443, "/"},
      {"/", std::nullopt, nullptr, "", 0, "missing host header"},
      {"/", "ex\xc3\xa4mple.com", nullptr, "", 0, "failed to convert header to a str"},
      {"/", "example.com\x7f", nullptr, "", 0, "failed to convert header to a str"},
      {"/", "\texample.com", "http", "example.com", 80, "/"},
      {"/", "example.com:", nullptr, "", 0, "cannot parse integer from empty string"},
      {"git+ssh-1.x://example.com/", std::nullopt, "git+ssh-1.x", "example.com", 80, "/"},
      // Only scheme syntax is taken for a scheme, so that a record never holds other bytes.
      {"\xff\xfe://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"a\x80"
       "b://example.test/",
       std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"\xc0\xaf://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"\xed\xa0\x80://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"1http://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"ht_tp://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
      {"h\"p://example.test/", std::nullopt, nullptr, "", 0, "invalid scheme"},
  };
  for (const Case& c : cases) {
    auto target = request_url(c.target, c.host_field);
    if (!c.scheme) {
      ASSERT_FALSE(target) << c.target;
      EXPECT_EQ(target.error().text(), c.path_or_error) << c.target;
      continue;
    }
    ASSERT_TRUE(target) << c.target << ": " << target.error().text();
    EXPECT_EQ(target->scheme, c.scheme) << c.target;
    EXPECT_EQ(target->host, c.host) << c.target;
    EXPECT_EQ(target->port, c.port) << c.target;
    EXPECT_EQ(target->path_and_query, c.path_or_error) << c.target;
  }
}

// A host is bracketed only when it contains ':', so the port can still be split off at the last
// ':'; an empty host gives just ":port".
TEST(FormatHostPort, BracketsHostsWithColons) {
  EXPECT_EQ(format_host_port("::1", 443), "[::1]:443");
  EXPECT_EQ(format_host_port("example.com", 80), "example.com:80");
  EXPECT_EQ(format_host_port("a:b", 0), "[a:b]:0");
  EXPECT_EQ(format_host_port("", 8080), ":8080");
}

}  // namespace
}  // namespace sandbox
