#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"

// One decision of the proxy, one line of the decision log, keys in this order:
//   {"timestamp":"2026-03-01T08:15:02.250+00:00","session_id":"sbx-41-1772352902250","pid":41,
//    "url":"connect://example.com:443","url_hash":"<sha256 of connect://Example.COM.:443>",
//    "host":"example.com","host_hash":"<sha256 of Example.COM.>","port":443,
//    "protocol":"connect","resolved_ips":["<sha256 of 93.184.215.14>"],"decision":"allow",
//    "reason":"allow_list","matched_rule":"example.com","matched_rule_hash":"<sha256>"}
// The host shows only as a label: the destination's name (see read_destination), the one
// the rules matched and the resolver was asked for, sanitised. The host as given, the
// whole destination as given, every address (in its standard text) and the rule are
// present as SHA-256 digests; "matched_rule" and its digest are null
// when the defaults decided.
namespace sandbox {

struct DecisionRecord {
  std::string timestamp;
  std::string session_id;
  std::optional<uint32_t> pid;
  std::string url;
  std::string url_hash;
  std::string host;
  std::string host_hash;
  uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> resolved_ips;
  Action decision = Action::deny;
  DecisionReason reason = DecisionReason::default_deny;
  std::optional<std::string> matched_rule;
  std::optional<std::string> matched_rule_hash;

  JsonValue to_json() const;
};

// What the proxy knows of one decision.
struct DecisionFacts {
  std::string_view protocol;  // "connect", "http", "socks5", or a refused URL scheme
  const Destination& destination;
  std::span<const IpAddress> addresses;
  Action action = Action::deny;
  DecisionReason reason = DecisionReason::default_deny;
  std::optional<std::string_view> matched_rule;
};

DecisionRecord make_decision_record(const DecisionLog& log, const DecisionFacts& facts,
                                    std::string timestamp);

// Appends one record, stamped now, when the log has a file; never fails towards the caller
// (write failures are reported on standard error by the log).
void log_decision(const DecisionLog& log, const DecisionFacts& facts);

}  // namespace sandbox
