#pragma once

#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy.hpp"
#include "platform/error.hpp"

namespace sandbox {

// The proxy process's mode ("--run-proxy --policy-json TEXT"): reads and checks the
// network policy, then runs the proxy for the rest of the process. Returns only with an
// error made by one of util/proxy_error.hpp's functions (the "ERR " line and the launcher's
// message show its text).
platform::Status run_proxy_mode(std::string_view policy_json);

// The proxy's start-up and life: settles the debug switch and the session id, compiles
// the policy, opens the decision log, then serves (see serve_network_proxy).
platform::Status start_network_proxy(NetworkPolicy policy);

}  // namespace sandbox
