#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packages/sandbox-helper/native/sandbox/main/policy_file_entry.hpp"
#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"

// The entry of both processes of veltrosandbox. One executable, three roles:
//   --run-proxy               the proxy process the launcher starts for network filtering
//   --run-socket-forwarder    a role of other platforms: always fails here
//   otherwise                 a command run: read the policy file, decide the network mode
//                             (starting the proxy process when the policy filters), run the
//                             command and exit with its exit code
// Messages go to standard error, one line each; standard output carries only the help and
// the proxy's "ERR " hand-shake line. Exit statuses: the command's, 0 for help and a proxy
// that ended well, 2 for a usage error, 1 for every other failure.
namespace sandbox {

// argv as the process got it; returns the exit status. `proxy_program` names what is
// started as the proxy process (tests put a stand-in there).
int sandbox_main(std::span<const std::string> argv, const ProxyProgram& proxy_program = {});

// The end of a command run: kills the proxy process if one runs, removes the policy file
// unless SBX_DEBUG is set (as PolicyFileEntry::remove says), reaps the proxy process and
// gives back `status`.
int exit_sandbox(std::optional<ProxyChild>& proxy, const PolicyFileEntry& policy, int32_t status);

}  // namespace sandbox
