/*
 * Table-driven test of decide_network_mode. Each case builds a policy document from a sandbox
 * object plus extra top-level entries, parses it, and decides the network mode with a /bin/sh
 * script as the proxy program. That script either prints an OK line with two ports and keeps
 * running, or prints an ERR line and exits. Each case checks the stderr text, the mode, whether a
 * proxy and ports come back, and which messages reach the decision log. The whole table runs once
 * without debug and once with it, because log events are expected only in debug runs.
 */
#include "packages/sandbox-helper/native/sandbox/main/network_decision.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// kOffline leaves networkAccess unset, so its policy allows no network. kOnline sets it true.
// kInsecure uses insecure_none, which allows network without the field.
constexpr std::string_view kOffline = R"({"type":"workspace_readonly","cwd":"/w"})";
constexpr std::string_view kOnline =
    R"({"type":"workspace_readonly","cwd":"/w","networkAccess":true})";
constexpr std::string_view kInsecure = R"({"type":"insecure_none"})";

// Under sh -c, the word after the script becomes its $0. The script therefore gets no positional
// arguments from leading_args itself.
ProxyProgram stand_in(const std::string& script) {
  ProxyProgram program;
  program.program = "/bin/sh";
  program.leading_args = {"-c", script, "stand-in"};
  program.timeout = std::chrono::seconds(30);
  return program;
}
// The exec'd sleep keeps the OK process alive after its line, with ports 8080 (http) and 1080
// (socks). The ERR program exits at once, and its "no" reappears in kFailed as "proxy startup
// failed: no".
const ProxyProgram kProxyOk = stand_in("printf 'OK 8080 1080\\n'; exec sleep 600");
const ProxyProgram kProxyErr = stand_in("printf 'ERR no\\n'");

// `rest` is spliced into the top-level object after `sandbox`, so it must begin with a comma.
// `events` are the log messages expected in a debug run.
struct Case {
  std::string_view sandbox;
  std::string_view rest;  // more entries of the policy file
  bool preflight;
  const ProxyProgram* proxy;
  NetworkMode mode;
  std::string stderr_text;
  std::vector<std::string_view> events;
};

TEST(NetworkDecision, Table) {
  const std::string kFailed = "Error: Failed to start network proxy: proxy startup failed: no\n";
  // The rows cover these outcomes. A networkPolicy with network off denies, with a warning,
  // whether preflight is set or not. Network on without a networkPolicy, or with preflight, is
  // Direct and never reports the failing proxy. Insecure with networkPolicy [] is Proxied. A proxy
  // failure denies when strict is omitted or true, and falls back to Direct only when
  // networkPolicyStrict is false.
  const Case cases[] = {
      {kOffline, "", false, &kProxyOk, NetworkMode::Deny, "", {}},
      {kOffline,
       R"(,"networkPolicy":{})",
       false,
       &kProxyOk,
       NetworkMode::Deny,
       "sandbox: network policy provided but network_access is false\n",
       {"network policy provided while sandbox network_access=false"}},
      {kOffline,
       R"(,"networkPolicy":{})",
       true,
       &kProxyOk,
       NetworkMode::Deny,
       "sandbox: network policy provided but network_access is false\n",
       {"network policy provided while sandbox network_access=false"}},
      {kOnline, R"(,"networkPolicy":{})", true, &kProxyErr, NetworkMode::Direct, "", {}},
      {kOnline, "", false, &kProxyErr, NetworkMode::Direct, "", {}},
      {kInsecure, "", false, &kProxyErr, NetworkMode::Direct, "", {}},
      {kInsecure,
       R"(,"networkPolicy":[])",
       false,
       &kProxyOk,
       NetworkMode::Proxied,
       "",
       {"network proxy started (http_port=8080, socks_port=1080)"}},
      {kOnline,
       R"(,"networkPolicy":{})",
       false,
       &kProxyErr,
       NetworkMode::Deny,
       kFailed + "sandbox: policy strict enabled; network access disabled\n",
       {"failed to start network proxy: proxy startup failed: no",
        "policy strict enabled; forcing network mode to deny"}},
      {kOnline,
       R"(,"networkPolicy":{},"networkPolicyStrict":true)",
       false,
       &kProxyErr,
       NetworkMode::Deny,
       kFailed + "sandbox: policy strict enabled; network access disabled\n",
       {"failed to start network proxy: proxy startup failed: no",
        "policy strict enabled; forcing network mode to deny"}},
      {kOnline,
       R"(,"networkPolicy":{},"networkPolicyStrict":false)",
       false,
       &kProxyErr,
       NetworkMode::Direct,
       kFailed,
       {"failed to start network proxy: proxy startup failed: no",
        "policy strict disabled; falling back to direct network access"}},
  };
  // Debug only changes what is logged, so stderr, mode and ports must match in both passes.
  for (bool debug : {false, true}) {
    for (auto& c : cases) {
      // For the first row this gives {"sandbox":{"type":"workspace_readonly","cwd":"/w"}}.
      std::string text = "{\"sandbox\":" + std::string(c.sandbox) + std::string(c.rest) + "}";
      SCOPED_TRACE(text + (debug ? " debug" : ""));
      auto policy = parse_policy_file(text);
      ASSERT_TRUE(policy) << policy.error().text();
      std::optional<std::string> network_text;
      // network_text stays empty when the document has no networkPolicy entry.
      if (policy->network_policy) network_text = serialize_network_policy(*policy->network_policy);
      platform::testing::TempDir dir;
      // A new temporary directory per case means the log starts empty, so the line count below
      // covers only this decision.
      std::optional<DecisionLog> log = open_decision_log(dir / "log.jsonl", "sbx-9-9");

      // Capture begins just before the call, so only messages from decide_network_mode are
      // compared.
      testing::internal::CaptureStderr();
      NetworkDecision decision = decide_network_mode(
          NetworkInputs{*policy, network_text, c.preflight, "sbx-9-9", debug, log}, *c.proxy);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);

      EXPECT_EQ(decision.mode, c.mode);
      EXPECT_EQ(decision.proxy.has_value(), c.mode == NetworkMode::Proxied);
      // This is an ASSERT so that a missing ports value stops the case before it is dereferenced.
      ASSERT_EQ(decision.ports.has_value(), c.mode == NetworkMode::Proxied);
      if (decision.ports) {
        EXPECT_EQ(decision.ports->http_port, 8080);
        EXPECT_EQ(decision.ports->socks_port, 1080);
      }
      std::string logged = platform::read_file(dir / "log.jsonl").value_or("");
      size_t lines = 0;
      // Each event must appear as a whole JSON line ending in its message field. It is found only
      // in debug runs, and each match adds one to the expected line count.
      for (auto event : c.events) {
        EXPECT_EQ(logged.find("\"message\":\"" + std::string(event) + "\"}\n") != std::string::npos,
                  debug)
            << logged;
        lines += debug;
      }
      // Matching the newline count to the events means no other line, and none at all without
      // debug, reaches the log.
      EXPECT_EQ(static_cast<size_t>(std::count(logged.begin(), logged.end(), '\n')), lines);
    }
  }
}

}  // namespace
}  // namespace sandbox
