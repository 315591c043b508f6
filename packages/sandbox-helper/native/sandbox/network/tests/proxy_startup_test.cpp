/*
 * Checks the proxy program as a launcher sees it, across three tests. The first starts it through
 * start_proxy with a small policy and a decision log path, sends one allowed and one denied
 * request through it with curl, and then looks for the startup messages and both decisions in the
 * log. The second reads the first line the program writes to standard output through a pipe. The
 * third checks the output line, the error text and the exit status for a policy it refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe.hpp"
#include "platform/read_line.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

TEST(ProxyStartup, WritesTheHandshakeLineThenLogsItsEventsAndDecisions) {
  platform::testing::TempDir dir;
  std::string log = (dir / "decisions.jsonl").string();
  auto proxy = start_proxy(
      R"({"default":"deny","allow":["127.0.0.1"],"deny":["localhost"],"logging":{"decisionLogPath":")" +
          log + R"("}})",
      {{"VELTRO_SANDBOX_SESSION_ID", "session-7"}, {"SBX_DEBUG", ""}});
  ASSERT_NE(proxy->http_port(), 0);
  ASSERT_NE(proxy->socks_port(), 0);

  ScriptedServer origin(http_origin("allowed"));
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->http_port());
  // The -p option makes curl tunnel through the proxy with CONNECT, so the allowed decision is
  // looked for under protocol "connect".
  auto allowed = platform::testing::run(
      {"curl", "-sS", "-p", "-x", proxy_url, "http://127.0.0.1:" + std::to_string(origin.port())});
  EXPECT_EQ(allowed.out, "allowed") << allowed.err;
  auto denied = platform::testing::run(
      {"curl", "-sS", "-p", "-x", proxy_url, "http://localhost:" + std::to_string(origin.port())});
  EXPECT_NE(denied.status, 0);

  // Waits until the file holds at least four lines: starting, ready and the two decisions. Reading
  // it at once could miss lines that arrive after curl returns.
  ASSERT_TRUE(ProxyProcess::eventually(
      [&] { return std::ranges::count(platform::read_file(log).value_or(""), '\n') >= 4; }));
  std::string text = platform::read_file(log).value_or("");
  auto starting = text.find(
      "\"message\":\"proxy server starting (session_id=session-7, allow_rules=1, deny_rules=1)\"");
  auto ready = text.find(
      "\"message\":\"proxy server ready (http_port=" + std::to_string(proxy->http_port()) +
      ", socks_port=" + std::to_string(proxy->socks_port()) + ")\"");
  auto allow = text.find("\"protocol\":\"connect\",\"resolved_ips\":[");
  auto deny =
      text.find("\"decision\":\"deny\",\"reason\":\"deny_list\",\"matched_rule\":\"localhost\"");
  EXPECT_NE(starting, std::string::npos) << text;
  EXPECT_NE(ready, std::string::npos) << text;
  // The starting message must come before the ready message in the file.
  EXPECT_LT(starting, ready);
  EXPECT_NE(allow, std::string::npos) << text;
  EXPECT_NE(
      text.find("\"decision\":\"allow\",\"reason\":\"allow_list\",\"matched_rule\":\"127.0.0.1\""),
      std::string::npos)
      << text;
  EXPECT_NE(deny, std::string::npos) << text;
}

// The first bytes on standard output, as the launcher's pipe receives them.
TEST(ProxyStartup, TheHandshakeLineIsOkAndTheTwoPortsAndNothingElse) {
  // A raw pipe is used in place of run() so the test sees the first bytes exactly as a launcher's
  // pipe receives them.
  auto output = platform::make_pipe();
  ASSERT_TRUE(output);
  platform::ProcessSpec spec;
  spec.argv = {SANDBOX_PROXY_PROGRAM, "--run-proxy", "--policy-json", "{}"};
  spec.stdio = {0, output->write.get(), 2};
  auto proxy = platform::start_process(spec);
  ASSERT_TRUE(proxy) << proxy.error().message;
  // Closes the parent's copy of the write end, so the child holds the only one.
  output->write.reset();
  auto line = platform::read_first_line(
      output->read.get(), std::chrono::steady_clock::now() + std::chrono::minutes(1), 1024);
  ASSERT_TRUE(line);
  // Both ports must be non-zero and written without leading zeros, and the line must end with one
  // line feed and hold nothing more.
  EXPECT_TRUE(std::regex_match(line->bytes, std::regex("OK [1-9][0-9]* [1-9][0-9]*\n")))
      << line->bytes;
}

// Version 2 is refused. The ERR token is the standard-error message after "Failed to start proxy:
// ", with each blank, colon and parenthesis turned into an underscore.
TEST(ProxyStartup, ABadPolicyGivesTheErrLineAndStatus1) {
  auto result = platform::testing::run(
      {SANDBOX_PROXY_PROGRAM, "--run-proxy", "--policy-json", R"({"version":2})"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "ERR proxy_policy_error__policy_validation_error__unsupported_policy_version_2_\n");
  EXPECT_EQ(result.err,
            "Error: Failed to start proxy: proxy policy error: policy validation error "
            "(unsupported policy version 2)\n");
}

}  // namespace
}  // namespace sandbox::testing
