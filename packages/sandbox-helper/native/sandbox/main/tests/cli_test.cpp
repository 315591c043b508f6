/*
 * Tests parse_command_line, which turns an argument list into either a Cli holding the parsed
 * options or a CliExit carrying an exit status, a stream choice and the text to print. The helpers
 * put a program path in front as argv[0]; for cases expected to succeed, they unwrap the Cli and
 * report any CliExit as a test failure. The cases cover the accepted option forms, usage errors
 * that exit 2 to stderr with a fixed usage tail, and help that exits 0 to stdout.
 */
#include "packages/sandbox-helper/native/sandbox/main/cli.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// The program path goes in front as argv[0], so each case lists only the arguments that follow it.
std::variant<Cli, CliExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/bin/veltrosandbox");
  return parse_command_line(args);
}

Cli parse_cli(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<CliExit>(&result)) ADD_FAILURE() << exit->text;
  // On a CliExit this returns a default Cli, so the test's later expectations still run and fail
  // instead of std::get throwing.
  return std::get_if<Cli>(&result) ? std::get<Cli>(result) : Cli{};
}

TEST(SandboxCli, AcceptedForms) {
  // Everything after "--" is the command, so the second "--policy" is not parsed and policy stays
  // "/p.json".
  Cli run = parse_cli({"--policy", "/p.json", "--", "git", "-c", "--policy", "x"});
  EXPECT_EQ(run.policy, "/p.json");
  EXPECT_EQ(run.command, (std::vector<std::string>{"git", "-c", "--policy", "x"}));
  EXPECT_FALSE(run.preflight_only || run.run_proxy || run.run_socket_forwarder);

  // Without "--" the first argument that is not an option starts the command.
  Cli bare = parse_cli({"--preflight-only", "--policy=/p", "ls", "--preflight-only", "-"});
  // "ls" starts the command, so the second "--preflight-only" and the "-" are command words; a
  // lone "-" is not an option.
  EXPECT_TRUE(bare.preflight_only);
  EXPECT_EQ(bare.command, (std::vector<std::string>{"ls", "--preflight-only", "-"}));
  EXPECT_EQ(parse_cli({"-", "a"}).command, (std::vector<std::string>{"-", "a"}));
  EXPECT_TRUE(parse_cli({}).command.empty());
  // A bare "--" with nothing after it leaves the command empty.
  EXPECT_TRUE(parse_cli({"--"}).command.empty());

  // Options missing from the help text are still parsed, in both "--opt value" and "--opt=value"
  // forms; port parsing accepts a leading "+" and both ends of the range, 0 and 65535.
  Cli hidden = parse_cli({"--run-proxy", "--policy-json", "{\"a\":1}", "--run-socket-forwarder",
                          "--forwarder-socket", "/s", "--forwarder-socks-socket=/t",
                          "--forwarder-http-port", "0", "--forwarder-socks-port=+65535",
                          "--run-linux-inner", "--linux-network-mode", "full"});
  EXPECT_TRUE(hidden.run_proxy && hidden.run_socket_forwarder && hidden.run_linux_inner);
  EXPECT_EQ(hidden.policy_json, "{\"a\":1}");
  EXPECT_EQ(hidden.forwarder_socket, "/s");
  EXPECT_EQ(hidden.forwarder_socks_socket, "/t");
  EXPECT_EQ(hidden.forwarder_http_port, 0);
  EXPECT_EQ(hidden.forwarder_socks_port, 65535);
  EXPECT_EQ(hidden.linux_network_mode, "full");
  // Paths need not be text; the last of a repeated option wins.
  EXPECT_EQ(parse_cli({"--policy", "a\xff", "--policy", "b\xff"}).policy, "b\xff");
  // An empty value is accepted for --policy-json, while the cases below reject an empty --policy.
  EXPECT_EQ(parse_cli({"--policy-json="}).policy_json, "");
}

// Every usage error's text is "error: ", then the message, then this tail.
constexpr std::string_view kTail =
    "\n\nUsage: veltrosandbox [OPTIONS] [COMMAND]...\n\nFor more information, try '--help'.\n";

TEST(SandboxCli, UsageErrorsExitTwo) {
  // A following option or an empty value counts as a missing value. Ports outside 0 to 65535 or
  // with non-digits are rejected, and flags take no "=value". --policy takes non-UTF-8 bytes, but
  // --policy-json and command words do not.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"--nope"}, "unexpected argument '--nope' found"},
      {{"-x", "ls"}, "unexpected argument '-x' found"},
      {{"--policy"}, "a value is required for '--policy <POLICY>' but none was supplied"},
      {{"--policy", "--preflight-only"},
       "a value is required for '--policy <POLICY>' but none was supplied"},
      {{"--policy="}, "a value is required for '--policy <POLICY>' but none was supplied"},
      {{"--policy", ""}, "a value is required for '--policy <POLICY>' but none was supplied"},
      {{"--forwarder-http-port", "65536"},
       "invalid value '65536' for '--forwarder-http-port <FORWARDER_HTTP_PORT>': not a port "
       "number (0 to 65535)"},
      {{"--forwarder-http-port=-1"},
       "invalid value '-1' for '--forwarder-http-port <FORWARDER_HTTP_PORT>': not a port number "
       "(0 to 65535)"},
      {{"--forwarder-socks-port", "8a"},
       "invalid value '8a' for '--forwarder-socks-port <FORWARDER_SOCKS_PORT>': not a port "
       "number (0 to 65535)"},
      {{"--run-proxy=yes"},
       "unexpected value 'yes' for '--run-proxy' found; no more were expected"},
      {{"--policy-json", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--", "ls", "\xc3"}, "invalid UTF-8 was detected in one or more arguments"},
  };
  for (auto& [args, message] : cases) {
    auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(result)) << message;
    auto& exit = std::get<CliExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_FALSE(exit.to_stdout);
    EXPECT_EQ(exit.text, "error: " + std::string(message) + std::string(kTail));
  }
}

TEST(SandboxCli, HelpShowsOnlyTheVisibleOptions) {
  for (auto flag : {"-h", "--help"}) {
    // Help wins over an earlier valid option and a later unknown one, and it lists none of the
    // hidden options.
    auto result = parse({"--policy", "/p", flag, "--nope"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(result));
    auto& exit = std::get<CliExit>(result);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.to_stdout);
    EXPECT_EQ(exit.text,
              "Sandboxing helper for Quorvantine shell-exec\n\n"
              "Usage: veltrosandbox [OPTIONS] [COMMAND]...\n\n"
              "Arguments:\n"
              "  [COMMAND]...           Command to execute under sandbox (everything after --)\n\n"
              "Options:\n"
              "      --policy <POLICY>  Path to the unified policy file (JSON). The file "
              "contains the sandbox filesystem policy, optional network filtering policy, and the "
              "network-strict flag\n"
              "      --preflight-only   Only perform sandbox preflight (no exec); exits 0 on "
              "success, 2 if unsupported\n"
              "  -h, --help             Print help\n");
  }
  // After the command starts, -h belongs to it.
  EXPECT_EQ(parse_cli({"ls", "-h"}).command, (std::vector<std::string>{"ls", "-h"}));
}

}  // namespace
}  // namespace sandbox
