#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"

// A debug event of the decision log, one line with its keys in this order:
//   {"event":"debug","timestamp":"2026-03-01T08:15:02.250+00:00","session_id":"sbx-41-1772352902250","pid":41,"message":"..."}
// "pid" is null when the log has none.
namespace sandbox {

struct EventRecord {
  std::string timestamp;
  std::string session_id;
  std::optional<uint32_t> pid;
  std::string message;

  JsonValue to_json() const;
};

// Appends one event, stamped now, when the log has a file. Whether to log events at all
// (only with SBX_DEBUG set) is the caller's choice.
void log_event(const DecisionLog& log, std::string message);

}  // namespace sandbox
