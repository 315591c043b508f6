#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

// The proxy process: this program started again as
//   <self> --run-proxy --policy-json <compact network policy>
// (no shell; the JSON is one argument) with VELTRO_SANDBOX_SESSION_ID set to the launcher's
// session id, standard input on /dev/null, standard output a pipe and standard error passed
// through only when SBX_DEBUG is set. It leads a process group of its own and is killed
// when the launcher ends. Its first line on standard output is the hand-shake
// (network/handshake_line.hpp), read within 5 seconds; a line longer than 64 KiB is refused. Every
// failure kills and reaps the process, so a failed start leaves nothing running.
namespace sandbox {

// Dropping it kills and reaps the proxy process.
struct ProxyChild {
  platform::ChildProcess process;
  uint16_t http_port = 0;
  uint16_t socks_port = 0;
};

// What is started as the proxy process. Tests put a stand-in program here, or start the
// real one with variables of their own and its standard error caught in a file.
struct ProxyProgram {
  std::filesystem::path program;          // empty: this program
  std::vector<std::string> leading_args;  // before "--run-proxy"
  std::chrono::milliseconds timeout{5000};
  std::vector<std::string> extra_env;  // "NAME=value", added to (or replacing in) the inherited
  int stderr_fd = -1;                  // the proxy's standard error; -1: as SBX_DEBUG says
};

constexpr size_t kMaxHandshakeLine = 64 * 1024;

platform::Result<ProxyChild> spawn_proxy_child(std::string_view policy_json,
                                               std::string_view session_id,
                                               const ProxyProgram& program = {});

}  // namespace sandbox
