#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/rule.hpp"
#include "platform/error.hpp"

// The network policy as the proxy process receives it: one JSON value, an object or an
// array, on the sandbox's strict JSON reader.
//
//   {"version":1,"default":"deny","deny":["*.evil.test","10.0.0.0/8"],"allow":[],
//    "logging":{"decisionLogPath":"/tmp/decisions.jsonl","logFormat":"jsonl"}}
//
// Object form: the five keys in any order, each at most once ("duplicate field `deny`"),
// every key optional; other keys are skipped (their values must still be well-formed).
// Array form: up to five elements in the order version, default, deny, allow, logging;
// missing trailing ones take their defaults. Defaults: version 1, default "deny", empty
// lists, no log path.
//   version  an integer 0..4294967295 without fraction or exponent
//   default  "allow" or "deny", or {"allow": null} / {"deny": null}
//   deny, allow  arrays of strings
//   logging  {"decisionLogPath": path or null, "logFormat": "jsonl" or {"jsonl": null}},
//            or the array of those two; the format is checked and dropped
// Every error ends in " at line L column C".
namespace sandbox {

platform::Result<NetworkPolicy> read_network_policy(std::string_view text);

// Parses every rule of one list; the first bad one fails it as
// "{label} invalid: invalid pattern: {message}", and later rules are not looked at.
platform::Result<std::vector<ParsedRule>> validate_rule_list(std::string_view label,
                                                             std::span<const std::string> rules);

// The policy side of the proxy-only mode: reads the text, checks the version, then the deny
// list, then the allow list, and keeps each rule as parse_rule reports it. The error's text
// is what a proxy_policy_error carries: "policy parse error ({reader message})" or
// "policy validation error ({message})".
platform::Result<NetworkPolicy> load_network_policy(std::string_view text);

}  // namespace sandbox
