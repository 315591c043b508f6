#include "packages/sandbox-helper/native/sandbox/runner/run_sandboxed_command.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "packages/sandbox-helper/native/sandbox/runner/command_environment.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/command_line.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/command_log.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/environment_block.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/search_path.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "platform/child_process.hpp"
#include "platform/termination.hpp"

namespace sandbox {
namespace {

// The startup flags the long failure note reports: the standard streams are handed on.
constexpr int kStartFlags = 256;

platform::Result<EnvironmentMap> prepare_environment(NetworkMode mode,
                                                     std::optional<ProxyPorts> ports) {
  EnvironmentMap env = collect_process_environment();
  rewrite_null_device_values(env);
  apply_pager_defaults(env);
  if (mode != NetworkMode::Direct) {
    if (mode == NetworkMode::Deny) apply_deny_variables(env);
    if (mode == NetworkMode::Proxied) TRY(apply_proxy_variables(env, ports));
    LauncherFolder stubs = TRY(write_deny_shims());
    remove_download_stubs(stubs);
    // Its own bytes: write_deny_shims has made sure that this text names the folder.
    prepend_to_path(env, stubs.path().native());
    reorder_pathext(env);
  }
  TRY(check_entry_lengths(env));
  return env;
}

// The command inherits the launcher's standard streams, which must be open.
platform::Status hand_on_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!platform::is_open_descriptor(fd)) {
      return platform::fail(
          fmt::format("GetStdHandle failed: {}", platform::windows_error_code(EBADF)));
    }
    if (auto inheritable = platform::set_inheritable(fd); !inheritable) {
      return platform::fail(
          fmt::format("SetHandleInformation failed: {}",
                      platform::windows_error_code(inheritable.error().os_code())));
    }
  }
  return {};
}

}  // namespace

platform::Result<int32_t> run_sandboxed_command(const std::string& working_folder,
                                                const std::vector<std::string>& command,
                                                bool preflight, NetworkMode mode,
                                                std::optional<ProxyPorts> ports,
                                                const CommandLogTold& told) {
  EnvironmentMap env = TRY(prepare_environment(mode, ports));

  // Owner-only, like the command log in it: the log holds every command's arguments.
  std::optional<LauncherFolder> held_home =
      TRY(open_launcher_folder(kSandboxHomeName, 0700, nullptr));
  if (!held_home) return platform::fail("Could not determine home directory");
  const LauncherFolder& home = *held_home;
  if (told) {
    told(CommandLogPlace{home / std::string(kCommandLogName),
                         profile_folder_replaced(home, kSandboxHomeName)});
  }

  append_command_log("START: " + join_command_line(command), home);
  if (mode == NetworkMode::Proxied) {
    debug_note(
        "sandbox: note - on Windows, network filtering is via proxy env vars only (no kernel "
        "egress block)",
        home);
  }
  if (preflight) return 0;

  std::u16string command_line = build_command_line(command);
  std::u16string block = build_environment_block(env);
  TRY(hand_on_standard_streams());

  // A SIGINT, SIGTERM, SIGHUP or SIGQUIT sent to the launcher is the command's to answer;
  // the launcher ends once the command has. The command is named before a signal that came
  // while it started is handled: held for want of a command, a Ctrl-C that the terminal
  // sent to the whole group, the command among it, would reach the command twice.
  auto child = platform::start_process(
      platform::ProcessSpec{.argv = command,
                            .env = environment_block_entries(block),
                            .cwd = working_folder,
                            .on_start = platform::pass_termination_signals_to});
  if (!child) {
    const platform::StartFailure& failure = child.error();
    debug_note(fmt::format(
                   "CreateProcessW failed: {} ({}) | cwd={} | cmd={} | env_u16_len={} | "
                   "si_flags={}",
                   failure.code, trim_white_space(failure.message), working_folder,
                   from_utf16(std::u16string_view(command_line).substr(0, command_line.size() - 1)),
                   block.size(), kStartFlags),
               home);
    return platform::fail(fmt::format("CreateProcessW failed: {}", failure.code));
  }
  auto exit_code = child->wait();
  platform::pass_termination_signals_to(0);
  if (!exit_code) {
    return platform::fail(fmt::format("WaitForSingleObject failed: {}",
                                      platform::windows_error_code(exit_code.error().os_code())));
  }

  std::string summary = join_command_line(command);
  if (*exit_code == 0) {
    append_command_log("SUCCESS: " + summary, home);
  } else {
    append_command_log(fmt::format("FAILURE: {} (exit code {})", summary, *exit_code), home);
  }
  return *exit_code;
}

}  // namespace sandbox
