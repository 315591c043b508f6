// veltrosandbox ended by a signal while its command runs behind the proxy: the command gets
// SIGINT, SIGTERM and SIGHUP and the launcher ends as it did, cleaning up as after any run;
// whatever ends the launcher, even SIGKILL, ends the proxy too.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// The field of /proc/<pid>/stat after the command name: state, then parent.
bool stat_fields(pid_t pid, char& state, pid_t& parent) {
  std::string stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 4 > stat.size()) return false;
  state = stat[end + 2];
  parent = static_cast<pid_t>(std::atoi(stat.c_str() + end + 4));
  return true;
}

bool running(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return stat_fields(pid, state, parent) && state != 'Z' && state != 'X';
}

// The proxy process the launcher `launcher` started: its child that runs --run-proxy.
pid_t proxy_of(pid_t launcher) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    char state = 0;
    pid_t parent = 0;
    if (pid <= 0 || !stat_fields(pid, state, parent) || parent != launcher) continue;
    std::string cmdline = platform::read_file(entry.path() / "cmdline").value_or("");
    if (cmdline.find("--run-proxy") != std::string::npos) return pid;
  }
  return -1;
}

TEST(LauncherSignals, TheCommandAnswersTheSignalAndNoProxyOutlivesTheLauncher) {
  struct Case {
    int signal;
    int status;         // the launcher's exit status
    bool policy_stays;  // only an end the launcher cannot see leaves it
  };
  const Case cases[] = {
      {SIGINT, 128 + SIGINT, false},
      {SIGTERM, 128 + SIGTERM, false},
      {SIGHUP, 128 + SIGHUP, false},
      {SIGKILL, 128 + SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    platform::testing::TempDir dir;
    auto policy = dir / "policy.json";
    auto ready = dir / "command.pid";
    ASSERT_TRUE(platform::write_file(
        policy, R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"default":"allow"}})"));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("HOME=") &&
          !std::string_view(*e).starts_with("SBX_DEBUG="))
        env.emplace_back(*e);
    }
    env.push_back("HOME=" + dir.path().string());
    auto launcher = platform::start_process(platform::ProcessSpec{
        .argv = {VELTROSANDBOX_PATH, "--policy", policy.string(), "--", "/bin/sh", "-c",
                 "printf %s $$ > command.pid.tmp && mv command.pid.tmp command.pid && "
                 "exec sleep 600"},
        .env = env,
        .cwd = dir.path().string()});
    ASSERT_TRUE(launcher.has_value());
    ASSERT_TRUE(testing::eventually([&] { return platform::exists(ready); }));
    pid_t command = std::stoi(platform::read_file(ready).value_or("0"));
    pid_t proxy = proxy_of(launcher->pid());
    ASSERT_GT(proxy, 0);

    ::kill(launcher->pid(), c.signal);
    auto status = launcher->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(testing::eventually([&] { return !running(proxy); }));
    EXPECT_EQ(platform::exists(policy), c.policy_stays);
    if (c.signal == SIGKILL) {
      EXPECT_TRUE(running(command));  // a launcher killed outright cannot pass anything on
      ::kill(command, SIGKILL);
    } else {
      EXPECT_FALSE(running(command));
    }
  }
}

}  // namespace
}  // namespace sandbox
