#include "packages/sandbox-helper/native/sandbox/main/cli.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

enum class Kind { flag, path, text, port };

struct Option {
  std::string_view name;
  std::string_view value_name;  // empty for a flag
  Kind kind;
  bool hidden;
  std::string_view help;
};

// In declaration order, which is also the order of the help.
constexpr std::array<Option, 11> kOptions = {{
    {"policy", "POLICY", Kind::path, false,
     "Path to the unified policy file (JSON). The file contains the sandbox filesystem policy, "
     "optional network filtering policy, and the network-strict flag"},
    {"policy-json", "POLICY_JSON", Kind::text, true,
     "Network policy as inline JSON string (internal, used by --run-proxy)"},
    {"run-proxy", "", Kind::flag, true, "Run in proxy-only mode (internal)"},
    {"run-socket-forwarder", "", Kind::flag, true,
     "Run as socket forwarder (internal, runs inside sandbox)"},
    {"forwarder-socket", "FORWARDER_SOCKET", Kind::path, true,
     "UNIX socket path to forward to (for socket forwarder mode)"},
    {"forwarder-socks-socket", "FORWARDER_SOCKS_SOCKET", Kind::path, true,
     "UNIX SOCKS socket path to forward to (for socket forwarder mode)"},
    {"forwarder-http-port", "FORWARDER_HTTP_PORT", Kind::port, true,
     "HTTP port to listen on inside sandbox (for socket forwarder mode)"},
    {"forwarder-socks-port", "FORWARDER_SOCKS_PORT", Kind::port, true,
     "SOCKS port to listen on inside sandbox (for socket forwarder mode)"},
    {"run-linux-inner", "", Kind::flag, true,
     "Run as the Bubblewrap inner helper stage (internal)"},
    {"linux-network-mode", "LINUX_NETWORK_MODE", Kind::text, true,
     "Linux network mode for the inner helper stage (internal)"},
    {"preflight-only", "", Kind::flag, false,
     "Only perform sandbox preflight (no exec); exits 0 on success, 2 if unsupported"},
}};

constexpr std::string_view kAbout = "Sandboxing helper for Quorvantine shell-exec";
constexpr std::string_view kCommandHelp = "Command to execute under sandbox (everything after --)";
constexpr std::string_view kUsage = "veltrosandbox [OPTIONS] [COMMAND]...";

std::string display(const Option& option) {
  if (option.value_name.empty()) return fmt::format("--{}", option.name);
  return fmt::format("--{} <{}>", option.name, option.value_name);
}

CliExit usage_error(std::string_view message) {
  return CliExit{2,
                 fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                             message, kUsage),
                 false};
}

CliExit help() {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (auto& option : kOptions) {
    if (!option.hidden) rows.emplace_back("      " + display(option), option.help);
  }
  rows.emplace_back("  -h, --help", "Print help");
  size_t width = 0;
  for (auto& row : rows) width = std::max(width, row.first.size());
  std::string text = fmt::format("{}\n\nUsage: {}\n\nArguments:\n  {:<{}}  {}\n\nOptions:\n",
                                 kAbout, kUsage, "[COMMAND]...", width - 2, kCommandHelp);
  for (auto& [left, right] : rows) text += fmt::format("{:<{}}  {}\n", left, width, right);
  return CliExit{0, std::move(text), true};
}

// A decimal port: an optional "+", then digits, at most 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stores one option's value in `cli`; a usage error when the value does not fit its kind.
std::optional<CliExit> store(Cli& cli, const Option& option, const std::string& value) {
  switch (option.kind) {
    case Kind::flag:
      break;
    case Kind::path:
      if (value.empty()) {
        return usage_error(
            fmt::format("a value is required for '{}' but none was supplied", display(option)));
      }
      break;
    case Kind::text:
      if (!platform::is_utf8(value))
        return usage_error("invalid UTF-8 was detected in one or more arguments");
      break;
    case Kind::port:
      if (!parse_port(value)) {
        return usage_error(
            fmt::format("invalid value '{}' for '{}': not a port number (0 to 65535)",
                        platform::utf8_lossy(value), display(option)));
      }
      break;
  }
  std::string_view name = option.name;
  if (name == "policy") cli.policy = value;
  if (name == "policy-json") cli.policy_json = value;
  if (name == "run-proxy") cli.run_proxy = true;
  if (name == "run-socket-forwarder") cli.run_socket_forwarder = true;
  if (name == "forwarder-socket") cli.forwarder_socket = value;
  if (name == "forwarder-socks-socket") cli.forwarder_socks_socket = value;
  if (name == "forwarder-http-port") cli.forwarder_http_port = parse_port(value);
  if (name == "forwarder-socks-port") cli.forwarder_socks_port = parse_port(value);
  if (name == "run-linux-inner") cli.run_linux_inner = true;
  if (name == "linux-network-mode") cli.linux_network_mode = value;
  if (name == "preflight-only") cli.preflight_only = true;
  return std::nullopt;
}

}  // namespace

std::variant<Cli, CliExit> parse_command_line(std::span<const std::string> argv) {
  Cli cli;
  auto args = argv.empty() ? argv : argv.subspan(1);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") return help();
    if (!arg.starts_with("--")) {
      if (arg.size() > 1 && arg[0] == '-') {
        return usage_error(
            fmt::format("unexpected argument '{}' found", platform::utf8_lossy(arg)));
      }
      break;  // the command starts here
    }
    std::string_view body = std::string_view(arg).substr(2);
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    const Option* option = nullptr;
    for (auto& candidate : kOptions) {
      if (candidate.name == name) option = &candidate;
    }
    if (!option) {
      return usage_error(
          fmt::format("unexpected argument '--{}' found", platform::utf8_lossy(name)));
    }
    std::string value;
    if (option->kind == Kind::flag) {
      if (equals != std::string_view::npos) {
        return usage_error(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                        platform::utf8_lossy(body.substr(equals + 1)), display(*option)));
      }
    } else if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
      value = args[++i];
    } else {
      return usage_error(
          fmt::format("a value is required for '{}' but none was supplied", display(*option)));
    }
    if (auto exit = store(cli, *option, value)) return *exit;
  }
  for (; i < args.size(); ++i) {
    if (!platform::is_utf8(args[i]))
      return usage_error("invalid UTF-8 was detected in one or more arguments");
    cli.command.push_back(args[i]);
  }
  return cli;
}

}  // namespace sandbox
