/*
 * Checks read_network_policy and load_network_policy against tables of JSON inputs. The tables
 * list accepted forms with the fields they yield, parse failures with their exact error text, and
 * validation failures from load_network_policy. They show that a policy may be an object or a
 * positional array (version, default, deny, allow, logging). Missing fields take defaults: version
 * 1, default deny, empty lists and no log path. Keys the reader does not know are skipped. The
 * last test shows that load_network_policy rewrites deny rules into the text each rule reports,
 * while a network rule keeps its text as written.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy_reader.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(ReadNetworkPolicy, ValidForms) {
  // One accepted input and the fields the reader must produce; `path` is the expected
  // decision_log_path, nullopt when the policy sets none.
  struct Case {
    const char* json;
    uint32_t version;
    DefaultAction default_action;
    std::vector<std::string> deny, allow;
    std::optional<std::string> path;
  };
  using enum DefaultAction;
  // Rows cover whitespace around the value and an array form with its later members left out. They
  // cover an enum given as an object such as `{"deny": null}`, keys the reader skips (including
  // the wrongly-cased "Deny", so deny stays empty), JSON escapes kept decoded in rule strings, a
  // null or absent log path, and the largest u32 version. The five-member row maps as version 0,
  // default deny, deny ["a"], allow ["b", "c"] and log path "/log".
  const Case cases[] = {
      {"{}", 1, deny, {}, {}, std::nullopt},
      {" [] \n", 1, deny, {}, {}, std::nullopt},
      {R"([1, "allow"])", 1, allow, {}, {}, std::nullopt},
      {R"([0, {"deny": null}, ["a"], ["b", "c"], ["/log", "jsonl"]])",
       0,
       deny,
       {"a"},
       {"b", "c"},
       "/log"},
      {R"({"allow": ["x"], "version": 7, "default": "allow"})", 7, allow, {}, {"x"}, std::nullopt},
      {R"({"Deny": [""], "other": {"deep": [1, 2, {"x": null}]}})", 1, deny, {}, {}, std::nullopt},
      {R"({"default": {"deny": null}})", 1, deny, {}, {}, std::nullopt},
      {R"({"deny": ["caf\u00e9.test", "a\"b"]})",
       1,
       deny,
       {"caf\u00e9.test", "a\"b"},
       {},
       std::nullopt},
      {R"({"logging": {"decisionLogPath": null}})", 1, deny, {}, {}, std::nullopt},
      {R"({"logging": {}})", 1, deny, {}, {}, std::nullopt},
      {R"({"logging": {"logFormat": {"jsonl": null}, "decisionLogPath": "d.jsonl"}})",
       1,
       deny,
       {},
       {},
       "d.jsonl"},
      {R"({"version": 4294967295})", 4294967295u, deny, {}, {}, std::nullopt},
  };
  // ASSERT_TRUE ends the test at the first rejected row, so the field checks below never
  // dereference a failed result.
  for (const Case& c : cases) {
    auto policy = read_network_policy(c.json);
    ASSERT_TRUE(policy) << c.json << ": " << policy.error().text();
    EXPECT_EQ(policy->version, c.version) << c.json;
    EXPECT_EQ(policy->default_action, c.default_action) << c.json;
    EXPECT_EQ(policy->deny, c.deny) << c.json;
    EXPECT_EQ(policy->allow, c.allow) << c.json;
    EXPECT_EQ(policy->logging.decision_log_path, c.path) << c.json;
  }
}

TEST(ReadNetworkPolicy, Errors) {
  // Rows show several rules. A six-member array is refused as trailing characters, and a repeated
  // key is refused. The version must be an integer within 0..4294967295, so floats, strings and
  // null are refused. Enum names are case-sensitive. Null is refused for every typed field, while
  // an object such as `{"deny": null}` is still accepted as an enum value.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected struct NetworkPolicy at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct NetworkPolicy at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}x", "trailing characters at line 1 column 3"},
      {R"({"deny": [], "deny": []})", "duplicate field `deny` at line 1 column 20"},
      {R"([1, "deny", [], [], [], 6])", "trailing characters at line 1 column 24"},
      {R"({"version": 1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"version": null})", "invalid type: null, expected u32 at line 1 column 16"},
      {R"({"default": "Deny"})",
       "unknown variant `Deny`, expected `allow` or `deny` at line 1 column 18"},
      {R"({"default": null})",
       "invalid type: null, expected enum DefaultAction at line 1 column 16"},
      {R"({"deny": null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"deny": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 12"},
      {R"({"deny": [1]})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"logging": null})",
       "invalid type: null, expected struct LoggingConfig at line 1 column 16"},
      {R"({"logging": {"logFormat": "json"}})",
       "unknown variant `json`, expected `jsonl` at line 1 column 32"},
      {R"({"logging": {"logFormat": null}})",
       "invalid type: null, expected enum LogFormat at line 1 column 30"},
      {R"({"logging": ["p", "jsonl", 1]})", "trailing characters at line 1 column 27"},
      {R"({"logging": {"decisionLogPath": 5}})",
       "invalid type: integer `5`, expected path string at line 1 column 33"},
  };
  // ASSERT_FALSE ends the test before error() would be read from a successful result.
  for (auto [json, error] : cases) {
    auto policy = read_network_policy(json);
    ASSERT_FALSE(policy) << json;
    EXPECT_EQ(policy.error().text(), error) << json;
  }
}

// Parse failures come back wrapped as "policy parse error (...)" and check failures as "policy
// validation error (...)". Only the first failure is reported, in the order version, deny, allow.
// A bad version hides a bad deny rule, a bad deny rule hides a bad allow rule, and within a list
// the first bad rule wins: " " is reported as empty before "*" is reached. Versions 0, 2 and 3 all
// fail.
TEST(LoadNetworkPolicy, ChecksVersionThenDenyThenAllow) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version": 2})", "policy validation error (unsupported policy version 2)"},
      {R"({"version": 0})", "policy validation error (unsupported policy version 0)"},
      {R"({"version": 3, "deny": [""]})", "policy validation error (unsupported policy version 3)"},
      {R"({"deny": ["ok.test", " ", "*"], "allow": [""]})",
       "policy validation error (deny invalid: invalid pattern: empty pattern)"},
      {R"({"allow": ["ok.test", "a*.test"]})",
       "policy validation error (allow invalid: invalid pattern: unsupported wildcard pattern)"},
      {R"({"deny": ["b\u00fccher.test", "*.\u05d0a.test"]})",
       "policy validation error (deny invalid: invalid pattern: `*.\u05d0a.test` is not a valid "
       "internationalized domain name)"},
      {R"({"version": "1"})",
       "policy parse error (invalid type: string \"1\", expected u32 at line 1 column 15)"},
  };
  for (auto [json, error] : cases) {
    auto policy = load_network_policy(json);
    ASSERT_FALSE(policy) << json;
    EXPECT_EQ(policy.error().text(), error) << json;
  }
}

// A passing policy keeps, for each deny rule, the text parse_rule reports. Padding, scheme, port
// and path are dropped and the host is lower-cased; a link is cut down to its label; a name beyond
// ASCII becomes its xn-- form. The network rule in allow stays as written, and a one-member
// logging array sets the log path.
TEST(LoadNetworkPolicy, KeepsTheTextEachRuleReports) {
  auto policy = load_network_policy(
      R"j({"default": "allow", "deny": [" HTTPS://Evil.Test:443/x ", "[*.Ads.test](https://x)",
                                      "*.B\u00fccher.test"],
          "allow": ["10.0.0.0/8"], "logging": ["/tmp/d.jsonl"]})j");
  ASSERT_TRUE(policy) << policy.error().text();
  EXPECT_EQ(policy->deny,
            (std::vector<std::string>{"evil.test", "*.ads.test", "*.xn--bcher-kva.test"}));
  EXPECT_EQ(policy->allow, std::vector<std::string>{"10.0.0.0/8"});
  EXPECT_EQ(policy->default_action, DefaultAction::allow);
  EXPECT_EQ(policy->logging.decision_log_path, "/tmp/d.jsonl");
}

}  // namespace
}  // namespace sandbox
