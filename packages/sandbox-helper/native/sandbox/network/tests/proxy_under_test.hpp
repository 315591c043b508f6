#pragma once

#include <memory>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/tests/proxy_process.hpp"

namespace sandbox::testing {

// The proxy process with a policy that allows every destination.
inline std::unique_ptr<ProxyProcess> start_open_proxy() {
  return std::make_unique<ProxyProcess>(std::vector<std::string>{SANDBOX_PROXY_PROGRAM});
}

// The proxy process with a policy that allows every destination but those `rule` names.
inline std::unique_ptr<ProxyProcess> start_proxy_denying(const std::string& rule) {
  return std::make_unique<ProxyProcess>(
      std::vector<std::string>{SANDBOX_PROXY_PROGRAM, "-" + rule});
}

}  // namespace sandbox::testing
