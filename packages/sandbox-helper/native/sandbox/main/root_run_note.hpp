#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/runner/run_sandboxed_command.hpp"

// The line that tells root, run with another user's HOME or policy file (`sudo -E` in a
// user's checkout), what it keeps out of them:
//
//   sandbox: as root, the command log is /root/.veltro-sandbox/command.log (root's own home
//   in place of /home/ann, where root writes nothing), and the policy file
//   /home/ann/proj/policy.json is left in place (another user owns its folder)
//
// one line, with either part alone where only that applies.
namespace sandbox {

// Nothing when the log is where the profile folder has it and the policy file goes after
// the run. `policy_path` is the --policy path; a relative one is shown from the working
// folder.
std::optional<std::string> root_run_note(const CommandLogPlace& log,
                                         std::optional<std::string_view> why_policy_stays,
                                         const std::filesystem::path& policy_path);

}  // namespace sandbox
