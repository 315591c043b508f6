#include "packages/sandbox-helper/native/sandbox/main/sandbox_main.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/main/cli.hpp"
#include "packages/sandbox-helper/native/sandbox/main/network_decision.hpp"
#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"
#include "packages/sandbox-helper/native/sandbox/main/policy_file_entry.hpp"
#include "packages/sandbox-helper/native/sandbox/main/root_run_note.hpp"
#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"
#include "packages/sandbox-helper/native/sandbox/network/proxy_startup.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/run_sandboxed_command.hpp"
#include "packages/sandbox-helper/native/sandbox/util/session_id.hpp"
#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"
#include "platform/termination.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

int fail_with(std::string message) {
  platform::write_stderr_line(std::move(message));
  return 1;
}

int proxy_mode(const Cli& cli) {
  // It leads a group of its own, in the background of the launcher's terminal, where its
  // debug lines on standard error would otherwise stop it under `stty tostop`.
  platform::never_stop_for_the_terminal();
  if (!cli.policy_json) {
    write_proxy_handshake_error("missing_policy");
    return fail_with("Error: --policy-json is required in proxy mode");
  }
  auto result = run_proxy_mode(*cli.policy_json);
  if (result) return 0;
  std::string error = result.error().text();  // a proxy error's text
  write_proxy_handshake_error(error);
  return fail_with("Error: Failed to start proxy: " + error);
}

int socket_forwarder_mode(const Cli& cli) {
  if (!cli.forwarder_socket) {
    return fail_with("Error: --forwarder-socket is required in socket forwarder mode");
  }
  if (!cli.forwarder_http_port) {
    return fail_with("Error: --forwarder-http-port is required in socket forwarder mode");
  }
  return fail_with(
      "Error: Socket forwarder failed: Socket forwarder is only supported on Unix platforms");
}

int command_run(const Cli& cli, const ProxyProgram& proxy_program) {
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT go to the command; the launcher then ends as after
  // any run.
  platform::pass_on_termination_signals();
  // Every early exit leaves the policy file where it is.
  if (cli.command.empty()) return fail_with("Error: No command specified to execute");
  if (!cli.policy) return fail_with("Error: --policy is required");
  const auto& policy_path = *cli.policy;
  auto entry = PolicyFileEntry::read(policy_path);
  if (entry && !platform::is_utf8(entry->text())) {
    entry = platform::fail("stream did not contain valid UTF-8");
  }
  if (!entry) {
    return fail_with(fmt::format("Error: Failed to read policy file {}: {}",
                                 platform::utf8_lossy(policy_path.native()), entry.error().text()));
  }
  const std::string& text = entry->text();
  auto policy = parse_policy_file(text);
  if (!policy) return fail_with("Error: Failed to parse policy file: " + policy.error().text());
  JsonValue raw = parse_raw_policy_value(text);
  bool debug = platform::environment_variable("SBX_DEBUG").has_value();
  std::string session_id = default_session_id();

  std::optional<DecisionLog> log;
  if (auto path = lookup_decision_log_path(raw)) {
    log = open_session_decision_log(session_id, std::move(*path));
  }
  std::optional<std::string> network_policy_text;
  if (policy->network_policy) {
    network_policy_text = serialize_network_policy(std::move(*policy->network_policy));
  }

  NetworkDecision network = decide_network_mode(
      NetworkInputs{*policy, network_policy_text, cli.preflight_only, session_id, debug, log},
      proxy_program);
  // Root says what it keeps out of another user's HOME and policy file.
  auto tell_root = [&](const CommandLogPlace& command_log) {
    if (auto note = root_run_note(command_log, entry->why_root_leaves_it(), policy_path)) {
      platform::write_stderr_line(std::move(*note));
    }
  };
  auto status = run_sandboxed_command(policy->sandbox.working_directory(), cli.command,
                                      cli.preflight_only, network.mode, network.ports, tell_root);
  if (!status) {
    platform::write_stderr_line("Error: Failed to apply sandbox: " + status.error().text());
    return exit_sandbox(network.proxy, *entry, 1);
  }
  return exit_sandbox(network.proxy, *entry, *status);
}

}  // namespace

int exit_sandbox(std::optional<ProxyChild>& proxy, const PolicyFileEntry& policy, int32_t status) {
  if (proxy) proxy->process.kill();
  if (!platform::environment_variable("SBX_DEBUG")) policy.remove();
  // Reaped here: whatever adopted it after our exit might never reap it, and it would stay
  // a zombie there.
  proxy.reset();
  return status;
}

int sandbox_main(std::span<const std::string> argv, const ProxyProgram& proxy_program) {
  // Words of other platforms, refused before the command line is looked at.
  if (argv.size() > 1 && argv[1] == "git-ssh-dial") {
    return fail_with("Error: git-ssh-dial is only supported on macOS and Linux");
  }
  if (argv.size() > 1 && argv[1] == "socks-connect") {
    return fail_with("Error: socks-connect is only supported on macOS and Linux");
  }
  auto parsed = parse_command_line(argv);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    (void)(exit->to_stdout ? platform::write_stdout(exit->text)
                           : platform::write_stderr(exit->text));
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);
  if (cli.run_proxy) return proxy_mode(cli);
  if (cli.run_socket_forwarder) return socket_forwarder_mode(cli);
  return command_run(cli, proxy_program);
}

}  // namespace sandbox
