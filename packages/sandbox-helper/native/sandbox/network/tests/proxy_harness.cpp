// The proxy process as the launcher starts it, until the launcher's entry runs it:
//   sandbox_proxy_harness --run-proxy --policy-json TEXT
// The first line on standard output is the hand-shake line, or "ERR " and the error.
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/proxy_startup.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  if (argc != 4) return 2;
  auto served = sandbox::run_proxy_mode(argv[3]);
  if (!served) {
    (void)platform::write_stdout("ERR " + sandbox::sanitize_label(served.error().text()) + "\n");
    (void)platform::write_stderr("Error: Failed to start proxy: " + served.error().text() + "\n");
    return 1;
  }
  return 0;
}
