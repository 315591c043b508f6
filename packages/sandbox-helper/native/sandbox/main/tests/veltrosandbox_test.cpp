// veltrosandbox as a user runs it: the built program, its exit status and its two output
// streams. HOME points into the test's folder, where the runner keeps its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;

class Veltrosandbox : public ::testing::Test {
 protected:
  Output run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), VELTROSANDBOX_PATH);
    env.emplace("HOME", dir_.path().string());
    return platform::testing::run(args, {.cwd = dir_.path().string(), .env = env, .input = ""});
  }
  std::string write_policy(std::string_view text) {
    auto path = dir_ / "policy.json";
    EXPECT_TRUE(platform::write_file(path, text));
    return path.string();
  }
  bool policy_exists() const { return platform::exists(dir_ / "policy.json"); }

  platform::testing::TempDir dir_;
};

// Prints the marker the runner sets only for a command without network.
const std::vector<std::string> kShowOffline = {"--", "/bin/sh", "-c",
                                               "printf '[%s]' \"$NPM_CONFIG_OFFLINE\"; exit 3"};

std::vector<std::string> with_policy(const std::string& path, std::vector<std::string> rest) {
  rest.insert(rest.begin(), {"--policy", path});
  return rest;
}

TEST_F(Veltrosandbox, HelpAndUsageErrors) {
  Output help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Sandboxing helper for Quorvantine shell-exec\n")) << help.out;
  EXPECT_EQ(help.out.find("--run-proxy"), std::string::npos);
  EXPECT_EQ(help.err, "");

  for (auto args : std::vector<std::vector<std::string>>{
           {"--nope"}, {"--policy"}, {"--policy="}, {"--forwarder-http-port", "65536"}}) {
    Output out = run(args);
    EXPECT_EQ(out.status, 2) << args[0];
    EXPECT_TRUE(out.err.starts_with("error: ")) << out.err;
    EXPECT_EQ(out.out, "");
  }
}

TEST_F(Veltrosandbox, ModesAndEarlyFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"git-ssh-dial", "--help"},
       "",
       "Error: git-ssh-dial is only supported on macOS and Linux\n"},
      {{"socks-connect"}, "", "Error: socks-connect is only supported on macOS and Linux\n"},
      {{"GIT-SSH-DIAL"}, "", "Error: --policy is required\n"},
      {{"--run-proxy", "--", "ls"},
       "ERR missing_policy\n",
       "Error: --policy-json is required in proxy mode\n"},
      {{"--run-socket-forwarder"},
       "",
       "Error: --forwarder-socket is required in socket forwarder mode\n"},
      {{"--run-socket-forwarder", "--forwarder-socket", "/s"},
       "",
       "Error: --forwarder-http-port is required in socket forwarder mode\n"},
      {{"--run-socket-forwarder", "--forwarder-socket", "/s", "--forwarder-http-port", "0"},
       "",
       "Error: Socket forwarder failed: Socket forwarder is only supported on Unix platforms\n"},
      {{}, "", "Error: No command specified to execute\n"},
      {{"--policy", "/p"}, "", "Error: No command specified to execute\n"},
      {{"--policy", "/nonexistent/p.json", "true"},
       "",
       "Error: Failed to read policy file /nonexistent/p.json: No such file or directory (os "
       "error 2)\n"},
  };
  for (auto& c : cases) {
    Output out = run(c.args);
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(out.err, c.err);
  }
}

TEST_F(Veltrosandbox, ABadPolicyFileStaysInPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "Error: Failed to parse policy file: missing field `sandbox` at line 1 column 2\n"},
      {"\xEF\xBB\xBF{}", "Error: Failed to parse policy file: expected value at line 1 column 1\n"},
      {"{\"sandbox\":\"\xFF\"}", ": stream did not contain valid UTF-8\n"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/tmp\u0000/x"}})",
       ": invalid value: `cwd` holds a NUL character, which no folder name can at line 1 column "
       "62\n"},
      {R"({"sandbox":["workspace_readonly","/a\u0000",null,[],[],null,false,null]})",
       ": invalid value: `cwd` holds a NUL character, which no folder name can at line 1 column "
       "71\n"},
  };
  for (auto& [text, err] : cases) {
    std::string path = write_policy(text);
    Output out = run(with_policy(path, {"true"}));
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.err.ends_with(err)) << out.err;
    EXPECT_TRUE(policy_exists());
  }
}

TEST_F(Veltrosandbox, APolicyPathThatIsNoRegularFileIsRefusedAtOnce) {
  auto fifo = dir_ / "policy.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: reading it would wait for ever
  Output out = run(with_policy(fifo.string(), {"true"}));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err,
            "Error: Failed to read policy file " + fifo.string() + ": not a regular file\n");
  EXPECT_TRUE(platform::exists(fifo));
}

TEST_F(Veltrosandbox, DirectAndDenyRunTheCommandAndDeleteThePolicy) {
  struct Case {
    std::string_view policy;
    std::string out, err;
  };
  const Case cases[] = {
      {R"({"sandbox":{"type":"insecure_none"}})", "[]", ""},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":".","networkAccess":true}})", "[]", ""},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"."}})", "[true]", ""},
      {R"({"sandbox":{"type":"workspace_readonly","cwd":"."},"networkPolicy":{}})", "[true]",
       "sandbox: network policy provided but network_access is false\n"},
      // --preflight-only is not given: with it nothing would start.
  };
  for (auto& c : cases) {
    std::string path = write_policy(c.policy);
    Output out = run(with_policy(path, kShowOffline));
    EXPECT_EQ(out.status, 3) << c.policy << out.err;
    EXPECT_EQ(out.out, c.out) << c.policy;
    EXPECT_EQ(out.err, c.err) << c.policy;
    EXPECT_FALSE(policy_exists()) << c.policy;
  }
  // With SBX_DEBUG set, even empty, the policy file stays.
  std::string path = write_policy(cases[0].policy);
  EXPECT_EQ(run(with_policy(path, kShowOffline), {{"SBX_DEBUG", ""}}).status, 3);
  EXPECT_TRUE(policy_exists());
  // Preflight: prepares, starts nothing, succeeds.
  Output preflight = run(with_policy(path, {"--preflight-only", "--", "/bin/sh", "-c", "exit 9"}));
  EXPECT_EQ(preflight.status, 0) << preflight.err;
}

// A program that reads PWD instead of asking the system (env, started directly) finds there
// the folder it runs in, named as a shell's cd names it: a relative cwd joined to the
// launcher's own folder (its PWD when that names it, else its real path), a symbolic link by
// the name it was given, ".." taken away by name where that leads to the same folder and
// otherwise the real path of where chdir arrives (link/.. is the link target's parent).
// A launcher without PWD hands on none.
TEST_F(Veltrosandbox, TheCommandsPwdNamesItsWorkingFolder) {
  ASSERT_TRUE(platform::make_dirs(dir_ / "sub" / "deeper"));
  ASSERT_EQ(::symlink("sub/deeper", (dir_ / "link").c_str()), 0);
  const std::string base = dir_.path().string();
  const std::string real_base = platform::canonical(dir_.path()).value().string();
  struct Case {
    std::string sandbox;
    std::optional<std::string> launcher_pwd;  // none: unset
    std::optional<std::string> pwd;           // the command's; none: unset
  };
  auto with_cwd = [](const std::string& cwd) {
    return R"({"type":"workspace_readwrite","cwd":")" + cwd + "\"}";
  };
  const Case cases[] = {
      {R"({"type":"insecure_none"})", base, base},
      {R"({"type":"insecure_none"})", "/", real_base},
      {with_cwd("/tmp"), base, "/tmp"},
      {with_cwd(base + "/sub"), "/", base + "/sub"},
      {with_cwd("sub/./deeper/"), base, base + "/sub/deeper"},
      {with_cwd("sub"), "/", real_base + "/sub"},
      {with_cwd("link"), base, base + "/link"},
      {with_cwd(base + "//sub/../link"), base, base + "/link"},
      {with_cwd("link/.."), base, real_base + "/sub"},
      {with_cwd("sub"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sandbox + " PWD=" + c.launcher_pwd.value_or("<unset>"));
    std::string path = write_policy(R"({"sandbox":)" + c.sandbox + "}");
    std::vector<std::string> argv = {"env", "-u", "PWD"};
    if (c.launcher_pwd) argv.push_back("PWD=" + *c.launcher_pwd);
    argv.insert(argv.end(), {VELTROSANDBOX_PATH, "--policy", path, "--", "/usr/bin/env"});
    Output out = platform::testing::run(argv, {.cwd = base, .env = {{"HOME", base}}, .input = ""});
    EXPECT_EQ(out.status, 0) << out.err;
    size_t at = ("\n" + out.out).find("\nPWD=");
    std::optional<std::string> pwd;
    if (at != std::string::npos) pwd = out.out.substr(at + 4, out.out.find('\n', at) - at - 4);
    EXPECT_EQ(pwd, c.pwd);
  }
}

TEST_F(Veltrosandbox, ARunnerFailureExitsOneAndStillDeletesThePolicy) {
  std::string path = write_policy(R"({"sandbox":{"type":"insecure_none"}})");
  Output out = run(with_policy(path, {"/nonexistent/program"}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.err.starts_with("Error: Failed to apply sandbox: ")) << out.err;
  EXPECT_FALSE(policy_exists());
}

// The proxy process refuses this network policy (version 2), so the launcher falls back as
// networkPolicyStrict says; the decision log gets the events only with SBX_DEBUG set.
TEST_F(Veltrosandbox, AFailedProxyFallsBackAsTheStrictFlagSays) {
  const std::string kStartFailed = "Error: Failed to start network proxy: proxy startup failed: ";
  struct Case {
    std::string strict;  // the policy's networkPolicyStrict entry
    std::string out;
    std::string last_err_line;
    std::string last_event;
  };
  const Case cases[] = {
      {"", "[true]", "sandbox: policy strict enabled; network access disabled\n",
       "policy strict enabled; forcing network mode to deny"},
      {R"(,"networkPolicyStrict":true)", "[true]",
       "sandbox: policy strict enabled; network access disabled\n",
       "policy strict enabled; forcing network mode to deny"},
      {R"(,"networkPolicyStrict":false)", "[]", "",
       "policy strict disabled; falling back to direct network access"},
  };
  for (bool debug : {false, true}) {
    for (auto& c : cases) {
      auto log = dir_ / "decisions.jsonl";
      (void)platform::remove_file(log);
      std::string path = write_policy(
          R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"version":2,"logging":{"decisionLogPath":")" +
          log.string() + "\"}}" + c.strict + "}");
      std::map<std::string, std::string> env;
      if (debug) env["SBX_DEBUG"] = "1";
      Output out = run(with_policy(path, kShowOffline), env);
      SCOPED_TRACE(c.strict + (debug ? " debug" : ""));
      EXPECT_EQ(out.status, 3);
      EXPECT_EQ(out.out, c.out);
      std::string err = out.err;
      // The proxy process's own standard error comes through only with SBX_DEBUG, and then
      // only if it writes its line before the launcher, having read "ERR", kills it.
      size_t own = err.find("Error: Failed to start proxy: proxy ");
      if (!debug) {
        EXPECT_EQ(own, std::string::npos) << err;
      }
      if (own != std::string::npos) err.erase(own, err.find('\n', own) + 1 - own);
      EXPECT_TRUE(err.starts_with(kStartFailed)) << err;
      EXPECT_TRUE(err.ends_with(c.last_err_line)) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.last_err_line.empty() ? 1 : 2) << err;
      std::string events = platform::read_file(log).value_or("");
      if (!debug) {
        EXPECT_EQ(events, "");
        continue;
      }
      EXPECT_NE(events.find("\"message\":\"failed to start network proxy: proxy startup failed: "),
                std::string::npos)
          << events;
      EXPECT_TRUE(events.ends_with("\"message\":\"" + c.last_event + "\"}\n")) << events;
      EXPECT_TRUE(policy_exists());
    }
  }
}

// With the network allowed and a policy the proxy accepts, the command's proxy variables
// point at the proxy process, which ends with the launcher.
TEST_F(Veltrosandbox, AFilteringPolicyRunsTheCommandThroughTheProxy) {
  std::string path = write_policy(
      R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"allow":["example.com"]}})");
  Output out = run(with_policy(path, {"--", "/bin/sh", "-c", "printf '%s' \"$HTTP_PROXY\""}));
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with("http://127.0.0.1:")) << out.out;
  EXPECT_NE(out.out, "http://127.0.0.1:9");
  EXPECT_EQ(out.err, "");
}

// The digest a record shows for `text`, from sha256sum.
std::string sha256(const std::string& text) {
  Output out = platform::testing::run({"sha256sum"}, {.cwd = "", .env = {}, .input = text});
  return out.out.substr(0, 64);
}

// curl as the sandboxed command, under a policy that allows 127.0.0.1 and denies localhost
// (rules match host names and addresses, never ports; both origins listen on 127.0.0.1).
// The launcher lists the loopback names in NO_PROXY, which curl would obey and go around
// the proxy: --noproxy '' overrides that, so curl takes the proxy variables the launcher
// sets: http_proxy for a plain request, and the same proxy as a CONNECT tunnel with -p.
TEST_F(Veltrosandbox, CurlUnderAFilteringPolicyGoesThroughTheProxyAndEachDecisionIsLogged) {
  testing::ScriptedServer allowed_origin(testing::http_origin("allowed body"));
  testing::ScriptedServer denied_origin(testing::http_origin("must not be seen"));
  auto log = dir_ / "decisions.jsonl";
  auto policy = [&] {
    return write_policy(
        R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{)"
        R"("allow":["127.0.0.1"],"deny":["localhost"],"logging":{"decisionLogPath":")" +
        log.string() + "\"}}}");
  };
  struct Case {
    std::vector<std::string> curl_options;
    std::string protocol;
  };
  const Case cases[] = {{{}, "http"}, {{"-p"}, "connect"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    (void)platform::remove_file(log);
    auto curl = [&](const std::string& url) {
      std::vector<std::string> args = {"--policy", policy(), "--", "curl", "-sS", "--noproxy", ""};
      args.insert(args.end(), c.curl_options.begin(), c.curl_options.end());
      args.push_back(url);
      return run(args);
    };
    std::string allowed_port = std::to_string(allowed_origin.port());
    std::string denied_port = std::to_string(denied_origin.port());
    Output allowed = curl("http://127.0.0.1:" + allowed_port + "/");
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out, "allowed body");
    Output denied = curl("http://localhost:" + denied_port + "/");
    EXPECT_EQ(denied.out.find("must not be seen"), std::string::npos) << denied.out;
    if (c.protocol == "http") {
      EXPECT_EQ(denied.status, 0) << denied.err;  // curl shows the 403 page it got
      EXPECT_NE(denied.out.find("deny list"), std::string::npos) << denied.out;
    } else {
      EXPECT_NE(denied.status, 0);
      EXPECT_NE(denied.err.find("403"), std::string::npos) << denied.err;
    }

    std::vector<nlohmann::ordered_json> records;
    std::string text = platform::read_file(log).value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      records.push_back(nlohmann::ordered_json::parse(text.substr(start, end - start)));
    }
    ASSERT_EQ(records.size(), 2u) << text;
    const std::string v4 = sha256("127.0.0.1");
    struct Expected {
      std::string host, port, decision, reason, rule;
    };
    const Expected expected[] = {{"127.0.0.1", allowed_port, "allow", "allow_list", "127.0.0.1"},
                                 {"localhost", denied_port, "deny", "deny_list", "localhost"}};
    for (size_t i = 0; i < 2; ++i) {
      const auto& r = records[i];
      const auto& e = expected[i];
      std::vector<std::string> keys;
      for (auto& item : r.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "session_id", "pid", "url", "url_hash",
                                                "host", "host_hash", "port", "protocol",
                                                "resolved_ips", "decision", "reason",
                                                "matched_rule", "matched_rule_hash"}))
          << r;
      EXPECT_TRUE(std::regex_match(
          r["timestamp"].get<std::string>(),
          std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
          << r;
      EXPECT_TRUE(
          std::regex_match(r["session_id"].get<std::string>(), std::regex("sbx-[0-9]+-[0-9]+")))
          << r;
      EXPECT_TRUE(r["pid"].is_number_unsigned()) << r;
      std::string url = c.protocol + "://" + e.host + ":" + e.port;
      EXPECT_EQ(r["url"], url);
      EXPECT_EQ(r["url_hash"], sha256(url));
      EXPECT_EQ(r["host"], e.host);
      EXPECT_EQ(r["host_hash"], sha256(e.host));
      EXPECT_EQ(r["port"], std::stoi(e.port));
      EXPECT_EQ(r["protocol"], c.protocol);
      // localhost may resolve to ::1 as well; 127.0.0.1 is there either way.
      auto ips = r["resolved_ips"].get<std::vector<std::string>>();
      EXPECT_NE(std::ranges::find(ips, v4), ips.end()) << r;
      EXPECT_EQ(r["decision"], e.decision);
      EXPECT_EQ(r["reason"], e.reason);
      EXPECT_EQ(r["matched_rule"], e.rule);
      EXPECT_EQ(r["matched_rule_hash"], sha256(e.rule));
    }
  }
}

}  // namespace
}  // namespace sandbox
