// A stand-in for the program's proxy mode until the launcher's entry runs it:
//   sandbox_proxy_harness [allow|deny] [+allow-rule | -deny-rule]...
#include <memory>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/proxy_server.hpp"
#include "packages/sandbox-helper/native/sandbox/network/stderr_line.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  sandbox::NetworkPolicy policy;
  policy.default_action = sandbox::DefaultAction::allow;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "deny") policy.default_action = sandbox::DefaultAction::deny;
    if (arg.starts_with('+')) policy.allow.push_back(arg.substr(1));
    if (arg.starts_with('-')) policy.deny.push_back(arg.substr(1));
  }
  auto matcher = sandbox::build_policy_matcher(policy);
  if (!matcher) {
    sandbox::write_stderr_line(matcher.error().text());
    return 1;
  }
  sandbox::asio::io_context io;
  auto shared = std::make_shared<sandbox::ProxyShared>();
  shared->matcher = std::move(*matcher);
  auto served = sandbox::serve_network_proxy(io, sandbox::ProxyState{"harness", shared});
  if (!served) {
    sandbox::write_stderr_line(served.error().text());
    return 1;
  }
  return 0;
}
