#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"

#include <fmt/format.h>

#include <vector>

#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"
#include "platform/append_file.hpp"
#include "platform/dir_walk.hpp"
#include "platform/files.hpp"
#include "platform/proc.hpp"
#include "platform/standard_streams.hpp"
#include "platform/users.hpp"
#include "platform/utf8.hpp"

namespace sandbox {

std::string decision_log_label(const std::filesystem::path& path) {
  // The final component as a path library names it: "." steps after the first are
  // dropped, and a path that ends in "..", in "." alone or in the root has none.
  std::string_view text = path.native();
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    size_t slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  if (parts.empty() || parts.back() == "." || parts.back() == ".." ||
      !platform::is_utf8(parts.back())) {
    return "decision.log";
  }
  return sanitize_label(parts.back());
}

namespace {

// Root writes nothing in what another user owns or can rename and follows none of their
// links: the log's folder is reached by one walk that holds what it judged, and the log is
// root's own file in it, made there or found there.
platform::Result<platform::Fd> open_log_file(const std::filesystem::path& path) {
  if (platform::effective_user() != 0) return platform::open_append(path, 0600);
  platform::HeldEntry log = TRY(platform::open_folder_of_judged(path, platform::judge_root_only));
  return platform::open_append_root_only_at(log.folder.get(), log.name, 0600);
}

}  // namespace

DecisionLog open_decision_log(std::optional<std::filesystem::path> path, std::string session_id) {
  DecisionLog log{std::move(session_id), platform::current_process_id(), nullptr};
  if (!path) return log;
  auto fd = open_log_file(*path);
  if (!fd) {
    platform::write_stderr_line(
        fmt::format("sandbox: network decision log unavailable (label={}, hash={}, err={})",
                    decision_log_label(*path), sha256_hex(platform::utf8_lossy(path->native())),
                    fd.error().text()));
    return log;
  }
  log.file = std::make_shared<DecisionLogFile>();
  log.file->fd = std::move(*fd);
  return log;
}

void append_record(const DecisionLog& log, const JsonValue& record) {
  if (!log.file) return;
  // Serialised before the lock, so the lock covers only the write.
  std::string line = write_json(record);
  line += '\n';
  std::lock_guard lock(log.file->mutex);
  if (!platform::write_all(log.file->fd.get(), line)) {
    platform::write_stderr_line("sandbox: failed to write network decision log entry");
  }
}

}  // namespace sandbox
