#include <memory>

#include "packages/sandbox-helper/native/sandbox/network/proxy_server.hpp"
#include "platform/signals.hpp"
#include "platform/stderr_line.hpp"

int main() {
  platform::ignore_sigpipe();
  sandbox::asio::io_context io;
  sandbox::asio::thread_pool blocking(4);
  auto shared = std::make_shared<sandbox::ProxyShared>();
  shared->blocking = &blocking;
  auto served = sandbox::serve_network_proxy(io, sandbox::ProxyState{"harness", shared});
  if (!served) {
    platform::write_stderr_line(served.error().text());
    return 1;
  }
  return 0;
}
