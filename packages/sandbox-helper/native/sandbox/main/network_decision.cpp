/*
 * Decides the command's network mode from the policy: Deny when the network is not allowed, Direct
 * when there is no network policy or only a preflight, and Proxied when a proxy child starts. A
 * failed proxy gives Deny or Direct by the policy's strict flag. Standard-error lines are written
 * in every case, and debug events only with debugging on and a log open.
 */
#include "packages/sandbox-helper/native/sandbox/main/network_decision.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/logging/event_record.hpp"
#include "platform/standard_streams.hpp"

namespace sandbox {

void log_debug_event(bool debug, const std::optional<DecisionLog>& log, std::string message) {
  if (debug && log) log_event(*log, std::move(message));
}

NetworkDecision decide_network_mode(const NetworkInputs& in, const ProxyProgram& program) {
  NetworkDecision decision;
  bool allowed = in.policy.sandbox.network_allowed();
  // The network being disallowed decides Deny before preflight or policy are looked at.
  if (!allowed) {
    decision.mode = NetworkMode::Deny;
    if (in.network_policy_text) {
      platform::write_stderr_line("sandbox: network policy provided but network_access is false");
      log_debug_event(in.debug, in.log,
                      "network policy provided while sandbox network_access=false");
    }
    return decision;
  }
  // Both cases keep the default Direct mode with no proxy and no ports.
  if (in.preflight_only || !in.network_policy_text) return decision;

  auto proxy = spawn_proxy_child(*in.network_policy_text, in.session_id, program);
  if (proxy) {
    log_debug_event(in.debug, in.log,
                    fmt::format("network proxy started (http_port={}, socks_port={})",
                                proxy->http_port, proxy->socks_port));
    decision.mode = NetworkMode::Proxied;
    decision.ports = ProxyPorts{proxy->http_port, proxy->socks_port};
    // The child is moved into the decision, so whoever holds the decision owns the proxy process.
    decision.proxy = std::move(*proxy);
    return decision;
  }
  std::string error = proxy.error().text();
  log_debug_event(in.debug, in.log, fmt::format("failed to start network proxy: {}", error));
  platform::write_stderr_line(fmt::format("Error: Failed to start network proxy: {}", error));
  // The failure has already been reported; the strict flag decides only between Deny and leaving
  // the default Direct.
  if (in.policy.network_policy_strict) {
    platform::write_stderr_line("sandbox: policy strict enabled; network access disabled");
    log_debug_event(in.debug, in.log, "policy strict enabled; forcing network mode to deny");
    decision.mode = NetworkMode::Deny;
  } else {
    log_debug_event(in.debug, in.log,
                    "policy strict disabled; falling back to direct network access");
  }
  return decision;
}

}  // namespace sandbox
