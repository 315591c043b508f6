#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/runner/network_mode.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"

namespace sandbox {

// Where a run's command log is.
struct CommandLogPlace {
  platform::Path file;
  // The profile folder, where root keeps the log in its own home in its place.
  std::optional<platform::Path> instead_of;
};
using CommandLogTold = std::function<void(const CommandLogPlace&)>;

// Runs one command: prepares its environment for `mode` (the deny stubs and search path
// too, in Deny and Proxied), notes it in the command log, starts it in `working_folder`
// (the policy's: "." for InsecureNone, else `cwd` unchanged) with the launcher's standard
// streams, waits for it and returns its exit code (128 + N for a command killed by
// signal N). With `preflight` everything up to the
// log's START line is done and 0 is returned without starting anything. `ports` must be
// given in Proxied mode. `command` is not empty; its first text names the program.
// `told`, when given, learns where the command log is once its folder is held, before the
// log's START line.
//
// Fails before the log's START line, with nothing started, when an entry of the command's
// environment ("NAME=value") has grown longer than a started program may be handed (an
// inherited value near the limit with the launcher's additions): the text names the
// variable and the entry's length.
platform::Result<int32_t> run_sandboxed_command(const std::string& working_folder,
                                                const std::vector<std::string>& command,
                                                bool preflight, NetworkMode mode,
                                                std::optional<ProxyPorts> ports,
                                                const CommandLogTold& told = {});

}  // namespace sandbox
