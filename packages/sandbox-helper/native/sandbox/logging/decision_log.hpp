#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"
#include "platform/fd.hpp"

// The decision log: a JSON Lines file that both processes of the sandbox append to, each
// through its own descriptor opened O_APPEND. A record is one compact JSON object and a line
// feed, handed to the system in one write under the process's mutex, so lines never
// interleave. The file is created owner-only (0600), never truncated, and never rotated.
namespace sandbox {

struct DecisionLogFile {
  std::mutex mutex;
  platform::Fd fd;
};

struct DecisionLog {
  std::string session_id;
  std::optional<uint32_t> pid;
  // Shared by every holder in the process; none when no path was given or the file could
  // not be opened, and then every record is skipped.
  std::shared_ptr<DecisionLogFile> file;
};

// Opens `path` for appending. A failure is reported on standard error as
//   sandbox: network decision log unavailable (label=<file name>, hash=<sha256 of path>, err=<os
//   text>)
// (the path itself is never shown) and gives a log without file. Its folder is not made.
// Root does not open a log that another user owns, has other names, or is reached through
// an entry of theirs (a folder, a link) or a folder others can rename in: that is a failure
// to open too. As root the folder is reached in one walk that holds what it judged, and
// the log opened relative to it without following a link: made exclusively when new,
// judged as opened when it exists.
DecisionLog open_decision_log(std::optional<std::filesystem::path> path, std::string session_id);

// Serialises `record` and appends it as one line; failures go to standard error and the
// record is dropped.
void append_record(const DecisionLog& log, const JsonValue& record);

// The label of a log path in the open-failure line: its final component when it has one
// that is valid UTF-8, else "decision.log"; sanitised.
std::string decision_log_label(const std::filesystem::path& path);

}  // namespace sandbox
