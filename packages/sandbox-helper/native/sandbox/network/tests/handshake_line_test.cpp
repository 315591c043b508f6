/*
 * Checks parse_handshake_line against two tables: lines it must accept, with the port pair each
 * yields, and lines it must refuse, with the error text each gives.
 */
#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"

#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {
namespace {

using Ports = std::pair<uint16_t, uint16_t>;

TEST(HandshakeLine, Table) {
  // Runs of spaces or tabs between ports, leading blanks, a trailing CR, extra fields and a
  // leading '+' are all accepted; a missing second port reads as 0, and 65535 is the largest port
  // kept.
  const std::pair<std::string_view, Ports> accepted[] = {
      {"OK 8080 1080\n", {8080, 1080}},
      {"OK 8080 1080 9\n", {8080, 1080}},
      {"OK    8080   1080", {8080, 1080}},
      {"OK 8080\t1080", {8080, 1080}},
      {"OK 8080\n", {8080, 0}},
      {"OK 0 0", {0, 0}},
      {"OK +80 1", {80, 1}},
      {"OK 8080 1080\r\n", {8080, 1080}},
      {" \tOK 1 2 \xC2\xA0\n", {1, 2}},
      {"OK 65535 65535", {65535, 65535}},
  };
  for (auto& [line, ports] : accepted) {
    auto parsed = parse_handshake_line(line);
    ASSERT_TRUE(parsed) << line << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, ports) << line;
  }
  // Bad port digits carry the number parser's message, and anything not starting exactly with "OK
  // " gets the generic failure. An ERR line with a message yields that message with its characters
  // replaced by underscores.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"OK 70000", "number too large to fit in target type"},
      {"OK 65536 1", "number too large to fit in target type"},
      {"OK -1", "invalid digit found in string"},
      {"OK +", "invalid digit found in string"},
      {"OK 80a 1", "invalid digit found in string"},
      {"OK 80 x", "invalid digit found in string"},
      {"OK", "proxy startup handshake failed"},
      {"OK\t8080 1080", "proxy startup handshake failed"},
      {"ok 8080 1080", "proxy startup handshake failed"},
      {"", "proxy startup handshake failed"},
      {"\n", "proxy startup handshake failed"},
      {"ERR", "proxy startup handshake failed"},
      {"ERR \n", "proxy startup handshake failed"},
      {"ERR proxy policy error: bad rule\n", "proxy_policy_error__bad_rule"},
      {"ERR x\xC3\xA9/y", "x__y"},
  };
  for (auto& [line, text] : refused) {
    auto parsed = parse_handshake_line(line);
    ASSERT_FALSE(parsed) << line;
    // The expected text goes through proxy_startup_error as well, so the parser's errors must come
    // back wrapped the same way.
    EXPECT_EQ(parsed.error().text(), proxy_startup_error(text).text()) << line;
  }
}

}  // namespace
}  // namespace sandbox
