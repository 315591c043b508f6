// Runs one command through the runner, as veltrosandbox's main does, for the end-to-end
// tests:
//   run_command_driver MODE FOLDER run|preflight [HTTP_PORT SOCKS_PORT] -- COMMAND...
// MODE is direct, deny or proxied; FOLDER is the working folder ("." as an insecure_none
// policy gives). A runner error is printed as
// "Error: Failed to apply sandbox: <text>" with exit status 1.
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/runner/run_sandboxed_command.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 4) return 64;
  sandbox::NetworkMode mode = args[0] == "deny"      ? sandbox::NetworkMode::Deny
                              : args[0] == "proxied" ? sandbox::NetworkMode::Proxied
                                                     : sandbox::NetworkMode::Direct;
  size_t dashes = 3;
  std::optional<sandbox::ProxyPorts> ports;
  if (args[3] != "--") {
    ports = sandbox::ProxyPorts{static_cast<uint16_t>(std::stoi(args[3])),
                                static_cast<uint16_t>(std::stoi(args[4]))};
    dashes = 5;
  }
  std::vector<std::string> command(args.begin() + static_cast<long>(dashes) + 1, args.end());
  auto code = sandbox::run_sandboxed_command(args[1], command, args[2] == "preflight", mode, ports);
  if (!code) {
    (void)platform::write_stderr("Error: Failed to apply sandbox: " + code.error().text() + "\n");
    return 1;
  }
  return *code;
}
