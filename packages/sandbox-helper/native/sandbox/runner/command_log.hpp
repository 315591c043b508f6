#pragma once

#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"

// The command log: one text file in the sandbox home (~/.veltro-sandbox, or root's own
// home's in place of another user's: open_launcher_folder), appended by every run and never
// truncated. Root appends only to its own regular file with no other name, opened relative
// to the sandbox home it holds and never through a link. Each line is one of
//
//   START: <summary>                     before the command starts (also in preflight)
//   SUCCESS: <summary>                   the command exited with 0
//   FAILURE: <summary> (exit code <n>)   any other exit code, in signed decimal
//   DEBUG: <text>                        a debug note, only with SBX_DEBUG set
//
// and ends with a line feed. The summary is the unquoted command cut to 200 bytes (see
// join_command_line). Arguments are in the clear, so the file is created owner-only;
// control characters are written as \xNN (C0 and DEL) or \u00NN (C1), so a line break
// inside an argument cannot make a line of its own.
namespace sandbox {

inline constexpr std::string_view kSandboxHomeName = ".veltro-sandbox";
inline constexpr std::string_view kCommandLogName = "command.log";

// The line with its control characters escaped.
std::string escape_control_characters(std::string_view line);

// Appends the line (escaped) and a line feed to the command log in `folder`. Silent: a
// missing folder, a refused file or a failed open or write changes nothing else.
void append_command_log(std::string_view line, const LauncherFolder& folder);

// With SBX_DEBUG present in the environment (any value, the empty one too): appends
// "DEBUG: " and the text to the log, and writes the text and a line feed to standard
// error. Otherwise nothing.
void debug_note(std::string_view text, const LauncherFolder& folder);

}  // namespace sandbox
