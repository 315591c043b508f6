/*
 * Parses the command line against a fixed table of options. Each Option's Kind picks how
 * read_value checks its text and which OptionValue alternative holds the value. Its store pointer,
 * an instance of assign for one Cli field, writes that value into the field. Help is built from
 * the rows that are not hidden, and each rejected argument returns a CliExit with status 2 instead
 * of a Cli.
 */
#include "packages/sandbox-helper/native/sandbox/main/cli.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "packages/sandbox-helper/native/sandbox/util/port_number.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The kind decides how a value's text is checked and which OptionValue alternative carries it.
enum class Kind { flag, path, text, port };

// A value read from the command line, of its option's Kind in this order.
using OptionValue = std::variant<bool, std::filesystem::path, std::string, uint16_t>;

// Stores an option's value in its field of Cli: a flag's bool, or an optional's value.
template <auto field>
void assign(Cli& cli, OptionValue value) {
  // For an optional field, its value_type picks the alternative: optional<uint16_t> takes the
  // uint16_t. std::get throws if the option's Kind and the field's type disagree, so the two must
  // stay paired in kOptions.
  auto& target = cli.*field;
  using Field = std::remove_reference_t<decltype(target)>;
  if constexpr (std::is_same_v<Field, bool>) {
    target = std::get<bool>(value);
  } else {
    target = std::get<typename Field::value_type>(std::move(value));
  }
}

// store is assign instantiated for this option's field of Cli.
struct Option {
  std::string_view name;
  std::string_view value_name;  // empty for a flag
  Kind kind;
  bool hidden;
  std::string_view help;
  void (*store)(Cli&, OptionValue);
};

// In declaration order, which is also the order of the help.
constexpr std::array<Option, 11> kOptions = {{
    {"policy", "POLICY", Kind::path, false,
     "Path to the unified policy file (JSON). The file contains the sandbox filesystem policy, "
     "optional network filtering policy, and the network-strict flag",
     &assign<&Cli::policy>},
    {"policy-json", "POLICY_JSON", Kind::text, true,
     "Network policy as inline JSON string (internal, used by --run-proxy)",
     &assign<&Cli::policy_json>},
    {"run-proxy", "", Kind::flag, true, "Run in proxy-only mode (internal)",
     &assign<&Cli::run_proxy>},
    {"run-socket-forwarder", "", Kind::flag, true,
     "Run as socket forwarder (internal, runs inside sandbox)",
     &assign<&Cli::run_socket_forwarder>},
    {"forwarder-socket", "FORWARDER_SOCKET", Kind::path, true,
     "UNIX socket path to forward to (for socket forwarder mode)", &assign<&Cli::forwarder_socket>},
    {"forwarder-socks-socket", "FORWARDER_SOCKS_SOCKET", Kind::path, true,
     "UNIX SOCKS socket path to forward to (for socket forwarder mode)",
     &assign<&Cli::forwarder_socks_socket>},
    {"forwarder-http-port", "FORWARDER_HTTP_PORT", Kind::port, true,
     "HTTP port to listen on inside sandbox (for socket forwarder mode)",
     &assign<&Cli::forwarder_http_port>},
    {"forwarder-socks-port", "FORWARDER_SOCKS_PORT", Kind::port, true,
     "SOCKS port to listen on inside sandbox (for socket forwarder mode)",
     &assign<&Cli::forwarder_socks_port>},
    {"run-linux-inner", "", Kind::flag, true, "Run as the Bubblewrap inner helper stage (internal)",
     &assign<&Cli::run_linux_inner>},
    {"linux-network-mode", "LINUX_NETWORK_MODE", Kind::text, true,
     "Linux network mode for the inner helper stage (internal)", &assign<&Cli::linux_network_mode>},
    {"preflight-only", "", Kind::flag, false,
     "Only perform sandbox preflight (no exec); exits 0 on success, 2 if unsupported",
     &assign<&Cli::preflight_only>},
}};

constexpr std::string_view kAbout = "Sandboxing helper for Quorvantine shell-exec";
constexpr std::string_view kCommandHelp = "Command to execute under sandbox (everything after --)";
constexpr std::string_view kUsage = "veltrosandbox [OPTIONS] [COMMAND]...";

std::string display(const Option& option) {
  if (option.value_name.empty()) return fmt::format("--{}", option.name);
  return fmt::format("--{} <{}>", option.name, option.value_name);
}

// Status 2, written to standard error, in the layout error, usage line, hint.
CliExit usage_error(std::string_view message) {
  return CliExit{2,
                 fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                             message, kUsage),
                 false};
}

CliExit help() {
  // Hidden options get no row; each row is indented six spaces, and help's own row two spaces, so
  // that "-h" lines up with "--" in a column.
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (auto& option : kOptions) {
    if (!option.hidden) rows.emplace_back("      " + display(option), option.help);
  }
  rows.emplace_back("  -h, --help", "Print help");
  size_t width = 0;
  for (auto& row : rows) width = std::max(width, row.first.size());
  // The arguments line is already indented two spaces, so padding to width-2 lines its help up
  // with the options: the longest row, "      --policy <POLICY>", is 23 wide, and "[COMMAND]..."
  // is padded to 21.
  std::string text = fmt::format("{}\n\nUsage: {}\n\nArguments:\n  {:<{}}  {}\n\nOptions:\n",
                                 kAbout, kUsage, "[COMMAND]...", width - 2, kCommandHelp);
  for (auto& [left, right] : rows) text += fmt::format("{:<{}}  {}\n", left, width, right);
  return CliExit{0, std::move(text), true};
}

// The value of `option` in `text`, or the usage error that rejects it.
std::variant<OptionValue, CliExit> read_value(const Option& option, const std::string& text) {
  // A flag always reads as true; a path rejects only empty text; text must be UTF-8; a port must
  // pass parse_port_number.
  switch (option.kind) {
    case Kind::flag:
      return OptionValue{true};
    case Kind::path:
      if (text.empty()) {
        return usage_error(
            fmt::format("a value is required for '{}' but none was supplied", display(option)));
      }
      return OptionValue{std::filesystem::path(text)};
    case Kind::text:
      if (!platform::is_utf8(text))
        return usage_error("invalid UTF-8 was detected in one or more arguments");
      return OptionValue{text};
    case Kind::port:
      if (auto port = parse_port_number(text)) return OptionValue{*port};
      return usage_error(fmt::format("invalid value '{}' for '{}': not a port number (0 to 65535)",
                                     platform::utf8_lossy(text), display(option)));
  }
  // Reached only if the kind is none of the four values the switch returns for.
  platform::fatal("an option of no known kind");
}

}  // namespace

std::variant<Cli, CliExit> parse_command_line(std::span<const std::string> argv) {
  Cli cli;
  // argv[0] is skipped; an empty argv gives no arguments and a default Cli.
  auto args = argv.empty() ? argv : argv.subspan(1);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // i is moved past "--" so the command starts at the next argument.
      ++i;
      break;
    }
    // Help returns at once, so later arguments are never checked, while an error in an earlier
    // argument has already returned.
    if (arg == "-h" || arg == "--help") return help();
    if (!arg.starts_with("--")) {
      // A single-dash option such as "-x" is rejected, but a lone "-" or any argument without a
      // leading dash starts the command.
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
    // Names must match exactly, with no abbreviations: "--pol" is an unknown argument.
    for (auto& candidate : kOptions) {
      if (candidate.name == name) option = &candidate;
    }
    if (!option) {
      return usage_error(
          fmt::format("unexpected argument '--{}' found", platform::utf8_lossy(name)));
    }
    // The value comes after "=", as in "--policy=p.json", or else from the next argument unless
    // that looks like an option: "--policy -" takes "-", but "--policy -x" is an error.
    // "--policy=" gives empty text, which read_value rejects for a path.
    std::string value;
    if (option->kind == Kind::flag) {
      // A flag accepts no value, so "--run-proxy=1" is a usage error.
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
    auto read = read_value(*option, value);
    if (auto* exit = std::get_if<CliExit>(&read)) return std::move(*exit);
    // An option given twice is stored twice, so the later value wins.
    option->store(cli, std::get<OptionValue>(std::move(read)));
  }
  // Everything from here on is the command, each argument of which must be valid UTF-8.
  for (; i < args.size(); ++i) {
    if (!platform::is_utf8(args[i]))
      return usage_error("invalid UTF-8 was detected in one or more arguments");
    cli.command.push_back(args[i]);
  }
  return cli;
}

}  // namespace sandbox
