/*
 * Starts the proxy from a policy text. The policy is read and checked, then compiled into a
 * matcher, the decision log is opened under a session id, and serve_network_proxy takes over the
 * thread. A failure at either policy step is returned as proxy_policy_error carrying the
 * underlying text. The start and ready lines go to the decision log only when SBX_DEBUG is set.
 */
#include "packages/sandbox-helper/native/sandbox/network/proxy_startup.hpp"

#include <fmt/format.h>

#include <memory>

#include "packages/sandbox-helper/native/sandbox/logging/event_record.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/network/proxy_server.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"
#include "packages/sandbox-helper/native/sandbox/util/session_id.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The launcher passes its own session id down; without a usable one the proxy makes one.
std::string proxy_session_id() {
  // The value is used only when the variable is set and holds valid UTF-8.
  auto given = platform::environment_variable("VELTRO_SANDBOX_SESSION_ID");
  if (given && platform::is_utf8(*given)) return *given;
  return default_session_id();
}

}  // namespace

platform::Status run_proxy_mode(std::string_view policy_json) {
  auto policy = load_network_policy(policy_json);
  if (!policy) return platform::fail(proxy_policy_error(policy.error().text()));
  return start_network_proxy(std::move(*policy));
}

platform::Status start_network_proxy(NetworkPolicy policy) {
  // Only presence is tested; the variable's value is never read.
  bool debug = platform::environment_variable("SBX_DEBUG").has_value();
  std::string session_id = proxy_session_id();
  auto matcher = build_policy_matcher(policy);
  // A matcher failure is reported as a policy error, the same kind run_proxy_mode gives a failed
  // load.
  if (!matcher) return platform::fail(proxy_policy_error(matcher.error().text()));
  // ProxyShared is filled in before ProxyState takes the pointer, since connections see it only as
  // const.
  auto shared = std::make_shared<ProxyShared>();
  shared->matcher = std::move(*matcher);
  std::optional<std::filesystem::path> log_path;
  if (policy.logging.decision_log_path) log_path = *policy.logging.decision_log_path;
  shared->log = open_decision_log(log_path, session_id);
  if (debug) {
    log_event(shared->log,
              fmt::format("proxy server starting (session_id={}, allow_rules={}, deny_rules={})",
                          session_id, policy.allow.size(), policy.deny.size()));
  }
  asio::io_context io;
  ProxyState state{session_id, shared};
  // Captures `debug` and `shared` by reference, which holds because serve_network_proxy calls it
  // before this function returns.
  std::function<void(uint16_t, uint16_t)> on_ready = [&](uint16_t http_port, uint16_t socks_port) {
    if (debug) {
      log_event(shared->log, fmt::format("proxy server ready (http_port={}, socks_port={})",
                                         http_port, socks_port));
    }
  };
  // `io` is local, so the event loop and everything queued on it end with this call.
  return serve_network_proxy(io, std::move(state), on_ready);
}

}  // namespace sandbox
