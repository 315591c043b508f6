/*
 * Checks the JSON decision records built by make_decision_record, with their exact field order and
 * how host labels and matched rules are sanitised into the url, host and rule fields. Each record
 * combines a DecisionLog (session id, optional pid, optional file) with DecisionFacts (protocol,
 * destination, resolved addresses, action, reason, optional matched rule) and is rendered with
 * write_json. Other tests check that a log opened on a file gains one line per logged decision,
 * that a log without a file writes nothing, and the text of the blocked-response body.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/decision_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "packages/sandbox-helper/native/sandbox/network/policy/blocked_page.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// Digests below were computed with Python's hashlib.
constexpr const char* kExampleAsGiven =
    "daba2b938f260c2a3f0809c8df4f8bdf57673c2ce67b742f2b2f4ea71e1cb252";
// Expected in the url_hash field of the golden line for the host written as "Example.COM." on port
// 443.
constexpr const char* kConnectExampleAsGiven =
    "76f7baf5f0889b8a4c15b378a2303aa347f17fe0712bebc27042fdffe008e74f";
// Resolved addresses are recorded only as these digests, in the order given: this one for the IPv4
// address, the next for the IPv6 one.
constexpr const char* kAddressV4 =
    "808fd5d5c1f79eb4fd930294ba3309ed3aa665a6e82bc8f1303e1b0966ec5784";
constexpr const char* kAddressV6 =
    "5afd19e856d1c18d17d600dfd2b5f534992333985e126c2a951047102c1ed536";
// Expected as matched_rule_hash when the matched rule is "example.com".
constexpr const char* kRuleExample =
    "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947";
constexpr const char* kRuleNetwork =
    "93997fe8a8121085052fd8c9a6515591714f1b745733ac379f691a9074d518a5";

// With no file, a record can be built and compared without anything being written; the pid appears
// as 41 in the golden line.
DecisionLog log_without_file() {
  return DecisionLog{"sbx-41-1772352902250", 41, nullptr};
}

// The host is given with capitals and a trailing dot but appears lowercased without the dot in
// both url and host, and the timestamp string passed in is copied into the record unchanged.
TEST(DecisionRecord, GoldenLines) {
  std::vector<IpAddress> addresses{*parse_ip_address("93.184.215.14"),
                                   *parse_ip_address("2001:DB8:0::1")};
  Destination example = read_destination("Example.COM.", 443);
  DecisionFacts allowed{"connect",    example, addresses, Action::allow, DecisionReason::allow_list,
                        "example.com"};
  EXPECT_EQ(
      write_json(make_decision_record(log_without_file(), allowed, "2026-03-01T08:15:02.250+00:00")
                     .to_json()),
      std::string(R"({"timestamp":"2026-03-01T08:15:02.250+00:00",)") +
          R"("session_id":"sbx-41-1772352902250","pid":41,)" +
          R"("url":"connect://example.com:443","url_hash":")" + kConnectExampleAsGiven +
          R"(","host":"example.com","host_hash":")" + kExampleAsGiven +
          R"(","port":443,"protocol":"connect","resolved_ips":[")" + kAddressV4 + R"(",")" +
          kAddressV6 + R"("],"decision":"allow","reason":"allow_list",)" +
          R"("matched_rule":"example.com","matched_rule_hash":")" + kRuleExample + R"("})");

  // An empty session id stays an empty string, while a missing pid becomes JSON null rather than
  // being left out.
  DecisionLog no_pid{"", std::nullopt, nullptr};
  Destination files = read_destination("files.test", 80);
  // A denial with no addresses and no rule gives an empty resolved_ips array and null for both
  // rule fields.
  DecisionFacts refused{"ftp",       files, {}, Action::deny, DecisionReason::unsupported_protocol,
                        std::nullopt};
  std::string line =
      write_json(make_decision_record(no_pid, refused, "2026-03-01T08:15:02+00:00").to_json());
  // Only substrings are checked here, so the hash fields between them are not pinned for this
  // record.
  EXPECT_NE(line.find(R"("session_id":"","pid":null,"url":"ftp://files.test:80",)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("protocol":"ftp","resolved_ips":[],"decision":"deny",)"
                      R"("reason":"unsupported_protocol","matched_rule":null,)"
                      R"("matched_rule_hash":null})"),
            std::string::npos)
      << line;
}

// Each case is a traced input and its label. "::1" gives "__1" because each colon becomes an
// underscore. "[::1" gives "___1" because an unclosed bracket stays in the label and is replaced
// too. After "@", only the text following the last one counts. Surrounding spaces, a port and a
// trailing dot are dropped, and an empty host becomes "_". The url is built from the same label.
TEST(DecisionRecord, HostLabelsAndRules) {
  struct Case {
    const char* host;
    const char* label;
  };
  const Case cases[] = {
      {"Example.COM.", "example.com"},
      {"::1", "__1"},
      {"[::1]:8080", "__1"},
      {"[::1", "___1"},
      {"user:pw@Host.test:8080", "host.test"},
      {"a@b@c.test", "c.test"},
      {" example.com.:443 ", "example.com"},
      {"", "_"},
      {"caf\u00c9.test", "xn--caf-dma.test"},  // beyond ASCII: the A-label
      {"\u05d0a.test", "_a.test"},             // none: as written
      {"a b/c", "a_b_c"},
  };
  for (const Case& c : cases) {
    Destination destination = read_destination(c.host, 443);
    DecisionFacts facts{"connect",   destination, {}, Action::deny, DecisionReason::default_deny,
                        std::nullopt};
    DecisionRecord r = make_decision_record(log_without_file(), facts, "t");
    EXPECT_EQ(r.host, c.label) << c.host;
    EXPECT_EQ(r.url, std::string("connect://") + c.label + ":443") << c.host;
  }
  Destination h = read_destination("h", 1);
  DecisionFacts network{"socks5", h, {}, Action::deny, DecisionReason::deny_list, "10.0.0.0/8"};
  DecisionRecord r = make_decision_record(log_without_file(), network, "t");
  EXPECT_EQ(r.matched_rule, "10.0.0.0_8");
  EXPECT_EQ(r.matched_rule_hash, kRuleNetwork);
}

// Two logged decisions must give exactly two lines in the file, in call order, with no third line.
TEST(LogDecision, AppendsOneLinePerDecisionToTheLogFile) {
  platform::testing::TempDir dir;
  auto path = dir / "decisions.jsonl";
  DecisionLog log = open_decision_log(path, "session-7");
  std::vector<IpAddress> addresses{*parse_ip_address("127.0.0.1")};
  Destination example = read_destination("Example.COM.", 443);
  Destination evil = read_destination("evil.test", 80);
  log_decision(log, {"connect", example, addresses, Action::allow, DecisionReason::default_allow,
                     std::nullopt});
  log_decision(log, {"socks5", evil, {}, Action::deny, DecisionReason::deny_list, "evil.test"});

  std::ifstream in(path);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, extra));
  // The timestamp may carry no fraction or 3, 6 or 9 digits of one, always with a +00:00 offset.
  // The pid may be any number. The single resolved address must be a 64-digit lowercase hex
  // digest. The ".*" skips the hashes, host, port and protocol.
  std::regex shape(
      R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",)"
      R"("session_id":"session-7","pid":\d+,"url":"connect://example.com:443",.*)"
      R"("resolved_ips":\["[0-9a-f]{64}"\],"decision":"allow","reason":"default_allow",)"
      R"("matched_rule":null,"matched_rule_hash":null\})");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_NE(second.find(R"("url":"socks5://evil.test:80")"), std::string::npos) << second;
  EXPECT_NE(second.find(R"("matched_rule":"evil.test")"), std::string::npos) << second;

  // Without a file nothing is written, and nothing fails.
  Destination x = read_destination("x", 80);
  log_decision(DecisionLog{"s", 1, nullptr},
               {"http", x, {}, Action::deny, DecisionReason::default_deny, std::nullopt});
}

// The destination line uses the same label rule for "::1" but keeps "Example.COM" as written. The
// matched-rule line appears only when a rule is given, and each reason has its own phrase.
TEST(BlockedResponseBody, Lines) {
  EXPECT_EQ(
      blocked_response_body("evil.example.com", 443, DecisionReason::deny_list, "*.example.com"),
      "Blocked by sandbox network policy\nDestination: evil.example.com:443\n"
      "Reason: deny list\nMatched rule: *.example.com\n");
  EXPECT_EQ(blocked_response_body("::1", 8080, DecisionReason::default_deny, std::nullopt),
            "Blocked by sandbox network policy\nDestination: __1:8080\n"
            "Reason: not on allow list\n");
  EXPECT_EQ(
      blocked_response_body("Example.COM", 80, DecisionReason::unsupported_protocol, std::nullopt),
      "Blocked by sandbox network policy\nDestination: Example.COM:80\n"
      "Reason: unsupported protocol\n");
}

}  // namespace
}  // namespace sandbox
