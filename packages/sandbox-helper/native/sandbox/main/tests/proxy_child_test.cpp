#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/proc.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// A stand-in proxy: /bin/sh running `script` with "--run-proxy", "--policy-json" and the
// JSON as $1, $2 and $3. Each script first writes its process id to `pid_file`.
class StandInProxy : public ::testing::Test {
 protected:
  ProxyProgram program(const std::string& script,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ProxyProgram stand_in;
    stand_in.program = "/bin/sh";
    stand_in.leading_args = {"-c", "echo $$ > '" + pid_file().string() + "'; " + script,
                             "stand-in"};
    stand_in.timeout = timeout;
    return stand_in;
  }
  std::filesystem::path pid_file() const { return dir_ / "pid"; }
  // Gives 0 when no pid file exists, for example when the program never started.
  uint32_t stand_in_pid() const {
    auto text = platform::read_file(pid_file());
    return text ? static_cast<uint32_t>(std::stoul(*text)) : 0;
  }
  platform::testing::TempDir dir_;
};

TEST_F(StandInProxy, StartsWithThePolicyAsOneArgumentAndTheSessionId) {
  // Spaces, $(x), quotes and backslashes show the JSON reaches the proxy as one argument, unsplit
  // and unexpanded.
  std::string json = R"j({"allow":["*.a b.com","$(x)"],"q":"'\"\\"})j";
  auto args = dir_ / "args";
  auto proxy = spawn_proxy_child(
      json, "sbx-1-2",
      program("printf '%s|%s|%s|%s' \"$#\" \"$1\" \"$2\" \"$3\" > '" + args.string() +
              "'; printf '%s' \"$VELTRO_SANDBOX_SESSION_ID\" >> '" + args.string() +
              "'; printf 'OK 8080 1080\\n'; exec sleep 600"));
  ASSERT_TRUE(proxy) << proxy.error().text();
  EXPECT_EQ(proxy->http_port, 8080);
  EXPECT_EQ(proxy->socks_port, 1080);
  // The session id is appended to the same file with no separator, hence "...json" + "sbx-1-2".
  EXPECT_EQ(platform::read_file(args).value_or(""),
            "3|--run-proxy|--policy-json|" + json + "sbx-1-2");
  uint32_t pid = stand_in_pid();
  EXPECT_TRUE(platform::is_process(pid));
  // Moving into an optional and resetting it destroys the ProxyChild at a known point, before the
  // liveness check.
  std::optional<ProxyChild> held = std::move(*proxy);
  held.reset();  // ends the proxy
  EXPECT_FALSE(platform::is_process(pid));
}

TEST_F(StandInProxy, EveryFailureEndsTheProcess) {
  using namespace std::chrono_literals;
  struct Case {
    std::string script;
    std::string error;
    std::chrono::milliseconds timeout = 30s;
  };
  const Case cases[] = {
      {"printf 'ERR proxy policy error: no\\n'; exec sleep 600",
       "proxy startup failed: proxy_policy_error__no"},
      {"printf 'garbage\\n'; exec sleep 600",
       "proxy startup failed: proxy startup handshake failed"},
      {"printf 'OK 1 2 \\377\\n'; exec sleep 600",
       "proxy startup failed: stream did not contain valid UTF-8"},
      {"printf 'OK 99999\\n'; exec sleep 600",
       "proxy startup failed: number too large to fit in target type"},
      // Ends at once, with nothing said: noticed when its output closes, not at the deadline.
      {"exit 0", "proxy startup failed: proxy startup handshake failed"},
      {"exec sleep 600", "proxy startup failed: proxy startup timeout", 300ms},
      {"head -c 70000 /dev/zero | tr '\\0' x; exec sleep 600",
       "proxy startup failed: proxy startup handshake line too long"},
  };
  // Each case deletes the pid file afterwards, so a later case never reads an earlier process id.
  for (auto& c : cases) {
    auto proxy = spawn_proxy_child("{}", "s", program(c.script, c.timeout));
    ASSERT_FALSE(proxy) << c.script;
    EXPECT_EQ(proxy.error().text(), c.error) << c.script;
    uint32_t pid = stand_in_pid();
    EXPECT_TRUE(pid == 0 || !platform::is_process(pid)) << c.script;
    (void)platform::remove_file(pid_file());
  }
  // One port given: the SOCKS port is 0.
  auto one = spawn_proxy_child("{}", "s", program("printf 'OK 8080\\n'; exec sleep 600"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->socks_port, 0);
}

TEST(ProxyChild, AProgramThatCannotStart) {
  ProxyProgram missing;
  missing.program = "/nonexistent/proxy";
  auto proxy = spawn_proxy_child("{}", "s", missing);
  ASSERT_FALSE(proxy);
  EXPECT_TRUE(proxy.error().text().starts_with("proxy startup failed: ")) << proxy.error().text();
  // OS error 2 is ENOENT, the missing program file.
  EXPECT_NE(proxy.error().text().find("(os error 2)"), std::string::npos) << proxy.error().text();
}

}  // namespace
}  // namespace sandbox
