/*
 * Builds one decision-log record from what the proxy knows and writes it as JSON.
 * make_decision_record copies session data from the log and keeps a sanitised label of the
 * destination name as the readable host and URL. The host and URL as given, every resolved address
 * and the rule are stored only as SHA-256 digests. to_json emits the fields in a fixed key order.
 * log_decision stamps the current time and appends the record, doing nothing when the log has no
 * file.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/decision_record.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/util/record_timestamp.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"

namespace sandbox {

JsonValue DecisionRecord::to_json() const {
  JsonValue::Array ips(resolved_ips.begin(), resolved_ips.end());
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? JsonValue(*s) : JsonValue(nullptr);
  };
  return JsonValue::Object{
      {"timestamp", timestamp},
      {"session_id", session_id},
      {"pid", pid ? JsonValue(uint64_t{*pid}) : JsonValue(nullptr)},
      {"url", url},
      {"url_hash", url_hash},
      {"host", host},
      {"host_hash", host_hash},
      {"port", uint64_t{port}},
      {"protocol", protocol},
      {"resolved_ips", std::move(ips)},
      {"decision", std::string(action_word(decision))},
      {"reason", std::string(log_word(reason))},
      {"matched_rule", optional_text(matched_rule)},
      {"matched_rule_hash", optional_text(matched_rule_hash)},
  };
}

DecisionRecord make_decision_record(const DecisionLog& log, const DecisionFacts& facts,
                                    std::string timestamp) {
  DecisionRecord r;
  r.timestamp = std::move(timestamp);
  r.session_id = log.session_id;
  r.pid = log.pid;
  const Destination& destination = facts.destination;
  r.host = sanitize_label(destination.name);
  r.url = fmt::format("{}://{}:{}", facts.protocol, r.host, destination.port);
  r.url_hash =
      sha256_hex(fmt::format("{}://{}:{}", facts.protocol, destination.given, destination.port));
  r.host_hash = sha256_hex(destination.given);
  r.port = destination.port;
  r.protocol = facts.protocol;
  for (const IpAddress& address : facts.addresses)
    r.resolved_ips.push_back(sha256_hex(address.text()));
  r.decision = facts.action;
  r.reason = facts.reason;
  if (facts.matched_rule) {
    r.matched_rule = sanitize_label(*facts.matched_rule);
    r.matched_rule_hash = sha256_hex(*facts.matched_rule);
  }
  return r;
}

void log_decision(const DecisionLog& log, const DecisionFacts& facts) {
  // Returns before building the record, so no timestamp or hashing is spent when logging is off.
  if (!log.file) return;
  append_record(log, make_decision_record(log, facts, record_timestamp_now()).to_json());
}

}  // namespace sandbox
