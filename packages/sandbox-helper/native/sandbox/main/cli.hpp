#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The command line of veltrosandbox: one flat command, hand-written so that its help, usage
// and error texts and exit statuses are ours. Only --policy, --preflight-only, COMMAND and
// the help are shown; the other options serve the launcher's own proxy process or roles of
// other platforms and are accepted but hidden.
//
//   veltrosandbox [OPTIONS] [COMMAND]...
//
// An option's value follows a blank or "=". The command is everything after "--", or from
// the first argument that is not an option on, values that begin with "-" included.
namespace sandbox {

struct Cli {
  std::optional<std::filesystem::path> policy;
  std::optional<std::string> policy_json;
  bool run_proxy = false;
  bool run_socket_forwarder = false;
  std::optional<std::filesystem::path> forwarder_socket;
  std::optional<std::filesystem::path> forwarder_socks_socket;
  std::optional<uint16_t> forwarder_http_port;
  std::optional<uint16_t> forwarder_socks_port;
  bool run_linux_inner = false;
  std::optional<std::string> linux_network_mode;
  std::vector<std::string> command;
  bool preflight_only = false;
};

// A command line that ends the process at once: help (status 0, standard output) or a
// usage error (status 2, standard error).
struct CliExit {
  int status = 2;
  std::string text;
  bool to_stdout = false;
};

// argv[0] is the program's path.
std::variant<Cli, CliExit> parse_command_line(std::span<const std::string> argv);

}  // namespace sandbox
