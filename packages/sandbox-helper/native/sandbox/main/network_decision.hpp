#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"
#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"
#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/network_mode.hpp"

// The command's network mode. The network is allowed for insecure_none or with
// networkAccess set:
//   not allowed                     -> Deny (a network policy also gets a warning line)
//   allowed, --preflight-only       -> Direct
//   allowed, no network policy      -> Direct
//   allowed, network policy         -> the proxy process is started: Proxied with its ports;
//                                      if it fails, Deny when networkPolicyStrict (the
//                                      default), else Direct
// The standard-error lines are written always; the debug events only with SBX_DEBUG set
// and a decision log open.
namespace sandbox {

struct NetworkDecision {
  NetworkMode mode = NetworkMode::Direct;
  std::optional<ProxyChild> proxy;
  std::optional<ProxyPorts> ports;  // present exactly in Proxied mode
};

struct NetworkInputs {
  const PolicyFile& policy;
  const std::optional<std::string>& network_policy_text;  // the compact network policy
  bool preflight_only = false;
  std::string_view session_id;
  bool debug = false;
  const std::optional<DecisionLog>& log;
};

NetworkDecision decide_network_mode(const NetworkInputs& inputs, const ProxyProgram& program);

// Passes `message` to the decision log as an event when debugging and a log is open.
void log_debug_event(bool debug, const std::optional<DecisionLog>& log, std::string message);

}  // namespace sandbox
