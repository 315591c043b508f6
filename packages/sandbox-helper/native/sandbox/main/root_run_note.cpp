/*
 * Builds root's notice from two optional parts: where the command log went instead, taken from
 * CommandLogPlace, and why the policy file stays. They are joined with ", and " only when both are
 * present. Paths are shown lossily as UTF-8, so any path can be printed.
 */
#include "packages/sandbox-helper/native/sandbox/main/root_run_note.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "platform/working_folder.hpp"

namespace sandbox {
namespace {

std::string shown(const std::filesystem::path& path) {
  return platform::utf8_lossy(path.native());
}

// The path as given, from the working folder (as a shell names it) when relative.
std::string shown_from_working_folder(const std::filesystem::path& path) {
  if (path.is_absolute()) return shown(path);
  // When the working folder's name cannot be found, the relative path is shown as given.
  std::optional<std::string> folder = platform::folder_name_for_pwd(".");
  return shown(folder ? std::filesystem::path(*folder) / path : path);
}

}  // namespace

std::optional<std::string> root_run_note(const CommandLogPlace& log,
                                         std::optional<std::string_view> why_policy_stays,
                                         const std::filesystem::path& policy_path) {
  std::string log_part, policy_part;
  if (log.instead_of) {
    log_part = fmt::format(
        "the command log is {} (root's own home in place of {}, where root writes nothing)",
        shown(log.file), shown(*log.instead_of));
  }
  if (why_policy_stays) {
    policy_part = fmt::format("the policy file {} is left in place ({})",
                              shown_from_working_folder(policy_path), *why_policy_stays);
  }
  // Neither part applies, so there is no line at all.
  if (log_part.empty() && policy_part.empty()) return std::nullopt;
  const char* joint = log_part.empty() || policy_part.empty() ? "" : ", and ";
  return fmt::format("sandbox: as root, {}{}{}", log_part, joint, policy_part);
}

}  // namespace sandbox
