/*
 * Builds a debug event as an ordered JSON object and appends it to the decision log as one line.
 */
#include "packages/sandbox-helper/native/sandbox/logging/event_record.hpp"

#include "packages/sandbox-helper/native/sandbox/util/record_timestamp.hpp"

namespace sandbox {

JsonValue EventRecord::to_json() const {
  return JsonValue::Object{
      {"event", "debug"},         {"timestamp", timestamp},
      {"session_id", session_id}, {"pid", pid ? JsonValue(uint64_t{*pid}) : JsonValue(nullptr)},
      {"message", message},
  };
}

void log_event(const DecisionLog& log, std::string message) {
  EventRecord record{record_timestamp_now(), log.session_id, log.pid, std::move(message)};
  // The record, with its timestamp, is built before this check, so that work is done even when
  // nothing is written.
  if (!log.file) return;
  append_record(log, record.to_json());
}

}  // namespace sandbox
