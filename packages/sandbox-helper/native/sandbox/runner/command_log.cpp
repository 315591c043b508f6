/*
 * Writes the command log. Each line has its control bytes escaped and is appended, with a line
 * feed, in a single write to command.log in the launcher folder. Root's file is opened relative to
 * the held folder's descriptor, and any other user's by the folder's path. debug_note writes to
 * the log and to standard error, and only when SBX_DEBUG is present.
 */
#include "packages/sandbox-helper/native/sandbox/runner/command_log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>

#include "platform/append_file.hpp"
#include "platform/dir_walk.hpp"
#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"
#include "platform/users.hpp"

namespace sandbox {

std::string escape_control_characters(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    auto byte = static_cast<uint8_t>(line[i]);
    // C0 controls and DEL become \x and two hex digits, so a line feed becomes \x0a.
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xC2 && i + 1 < line.size() && static_cast<uint8_t>(line[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(line[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<uint8_t>(line[++i]));
    } else {
      out += line[i];
    }
  }
  return out;
}

namespace {

platform::Result<platform::Fd> open_command_log(const LauncherFolder& folder) {
  // Root's lines go only into root's own file in the folder it holds.
  if (platform::effective_user() == 0) {
    return platform::open_append_root_only_at(folder.fd(), std::string(kCommandLogName), 0600);
  }
  // For users other than root the folder must still be a directory, or the open fails with
  // ENOTDIR.
  if (!platform::is_dir(folder.path())) return platform::fail_os(ENOTDIR);
  return platform::open_append(folder.path() / kCommandLogName, 0600);
}

}  // namespace

void append_command_log(std::string_view line, const LauncherFolder& folder) {
  auto file = open_command_log(folder);
  // A failed open drops the line without a word, as the header promises.
  if (!file) return;
  // One write of the whole line, so lines of concurrent runs do not interleave.
  (void)platform::write_all(file->get(), escape_control_characters(line) + "\n");
}

void debug_note(std::string_view text, const LauncherFolder& folder) {
  if (!platform::environment_variable("SBX_DEBUG")) return;
  // Standard error receives the text without escaping, and without the "DEBUG: " prefix.
  append_command_log(fmt::format("DEBUG: {}", text), folder);
  (void)platform::write_stderr(std::string(text) + "\n");
}

}  // namespace sandbox
