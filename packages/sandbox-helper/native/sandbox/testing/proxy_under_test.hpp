#pragma once

#include <memory>
#include <string>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_process.hpp"

namespace sandbox::testing {

// The proxy process as the launcher starts it, with `policy` (network policy JSON).
inline std::unique_ptr<ProxyProcess> start_proxy(const std::string& policy,
                                                 const std::map<std::string, std::string>& env = {
                                                     {"VELTRO_SANDBOX_SESSION_ID", "test"}}) {
  return std::make_unique<ProxyProcess>(policy, env);
}

// A policy that allows every destination.
inline std::unique_ptr<ProxyProcess> start_open_proxy() {
  return start_proxy(R"({"default":"allow"})");
}

// A policy that allows every destination but those `rule` names.
inline std::unique_ptr<ProxyProcess> start_proxy_denying(const std::string& rule) {
  return start_proxy(R"({"default":"allow","deny":[")" + rule + R"("]})");
}

}  // namespace sandbox::testing
