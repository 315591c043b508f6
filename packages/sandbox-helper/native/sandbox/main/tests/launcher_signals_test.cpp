// veltrosandbox and signals while its command runs behind the proxy: the command gets
// SIGINT, SIGTERM, SIGHUP and SIGQUIT once, from the launcher or straight from the terminal,
// and the launcher ends as it did, cleaning up as after any run; whatever ends the launcher,
// even SIGKILL, ends the proxy too, and nothing else does (nor the terminal's modes); the
// launcher reaps the proxy; what was ignored when the launcher started stays ignored in the
// command and the proxy, and a SIGCHLD so ignored costs no exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The process's state letter; 0 when there is no such process.
char state_of(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return stat_fields(pid, state, parent) ? state : 0;
}

bool running(pid_t pid) {
  char state = state_of(pid);
  return state != 0 && state != 'Z' && state != 'X';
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

// The test's environment with HOME in `dir` and SBX_DEBUG unset.
std::vector<std::string> launcher_environment(const platform::testing::TempDir& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("HOME=") &&
        !std::string_view(*e).starts_with("SBX_DEBUG="))
      env.emplace_back(*e);
  }
  env.push_back("HOME=" + dir.path().string());
  return env;
}

// A filtering policy that allows every destination, written into `dir`.
std::filesystem::path write_allow_all_policy(const platform::testing::TempDir& dir) {
  auto policy = dir / "policy.json";
  EXPECT_TRUE(platform::write_file(
      policy, R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"default":"allow"}})"));
  return policy;
}

// What a test's command must be able to trap or die of: a test program started in the
// background of a script (`&`) has SIGINT and SIGQUIT ignored, and would hand that on.
const std::vector<std::string> kDefaultSignals = {"env", "--default-signal"};

// `prefix` (programs that start the launcher in turn), then the launcher running `command`.
std::vector<std::string> launcher_argv(std::vector<std::string> prefix,
                                       const std::filesystem::path& policy,
                                       std::vector<std::string> command) {
  prefix.insert(prefix.end(), {VELTROSANDBOX_PATH, "--policy", policy.string(), "--"});
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

// The text of a file the command writes (renamed into place whole), once it is there.
std::string await_file(const std::filesystem::path& path) {
  EXPECT_TRUE(testing::eventually([&] { return platform::exists(path); })) << path;
  return platform::read_file(path).value_or("");
}

// The sandboxed command's request through the proxy to `port` on 127.0.0.1: curl writes the
// status code into `file`. --noproxy '' makes curl use the proxy for a loopback address.
std::string curl_through_proxy(uint16_t port, const std::string& file) {
  return "curl -s -o /dev/null -w '%{http_code}' --noproxy '' http://127.0.0.1:" +
         std::to_string(port) + "/ > " + file + ".tmp; mv " + file + ".tmp " + file;
}

// Which of the signals a launcher meets process `pid` ignores (the SigIgn line of its status).
std::set<int> ignored_signals(pid_t pid) {
  std::string status = platform::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  size_t at = status.find("SigIgn:");
  uint64_t mask = at == std::string::npos ? 0 : std::strtoull(&status[at + 7], nullptr, 16);
  std::set<int> out;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) {
    if (mask & (uint64_t{1} << (signal - 1))) out.insert(signal);
  }
  return out;
}

// This process's children, whatever their state.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    char state = 0;
    pid_t parent = 0;
    if (pid > 0 && stat_fields(pid, state, parent) && parent == ::getpid()) out.push_back(pid);
  }
  return out;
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
      {SIGQUIT, 128 + SIGQUIT, false},  // no core dump of the launcher's: it ends by exit
      {SIGKILL, 128 + SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    platform::testing::TempDir dir;
    auto policy = write_allow_all_policy(dir);
    auto ready = dir / "command.pid";
    auto launcher = platform::start_process(platform::ProcessSpec{
        .argv = launcher_argv(kDefaultSignals, policy,
                              {"/bin/sh", "-c",
                               "printf %s $$ > command.pid.tmp && mv command.pid.tmp command.pid "
                               "&& exec sleep 600"}),
        .env = launcher_environment(dir),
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

// A pseudo-terminal: the test holds the master side and types into it.
struct Terminal {
  platform::Fd master;
  std::string slave_path;
};

// None where the machine has no pseudo-terminals to give (a chroot without /dev/pts).
std::optional<Terminal> open_terminal() {
  Terminal terminal{platform::Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), {}};
  if (!terminal.master || ::grantpt(terminal.master.get()) != 0 ||
      ::unlockpt(terminal.master.get()) != 0) {
    return std::nullopt;
  }
  terminal.slave_path = ::ptsname(terminal.master.get());
  return terminal;
}

// The launcher as a session leader on a terminal, as a login shell's `exec` or ssh -t leaves
// it: Ctrl-C and Ctrl-\ reach its whole process group, the command among it, straight from
// the terminal, and the launcher passes on none of it; a hang-up reaches the session leader
// alone, and the launcher passes it on. A signal sent to the launcher alone is passed on.
// The proxy, which the command still needs, hears none of them. The command counts what it
// gets and asks the proxy after each. The launcher is stopped while the signal comes, so
// that a second delivery could not merge with the first one still pending in the command;
// the command answers SIGTERM with its counts, and since the launcher handles the signals in
// the order they came and the command runs its traps in signal order, any second delivery
// is counted by then.
TEST(LauncherSignals, TheCommandGetsEachSignalOnceAndTheProxyServesOn) {
  testing::ScriptedServer origin(testing::http_origin("ok"));
  enum class Send { key, hang_up, kill };
  struct Case {
    const char* name;
    Send send;
    int key_or_signal;   // the byte typed, or the signal sent with kill
    std::string counts;  // SIGINTs, SIGHUPs, SIGQUITs
  };
  const Case cases[] = {
      {"Ctrl-C", Send::key, '\x03', "1 0 0"},   // the terminal's intr character
      {"Ctrl-\\", Send::key, '\x1c', "0 0 1"},  // and its quit character
      {"hang-up", Send::hang_up, 0, "0 1 0"},
      {"kill -INT", Send::kill, SIGINT, "1 0 0"},  // to the launcher alone
      {"kill -QUIT", Send::kill, SIGQUIT, "0 0 1"},
  };
  const std::string script =
      "ints=0 hups=0 quits=0\n"
      "ask() { " +
      curl_through_proxy(origin.port(), "answer") +
      "; }\n"
      "trap 'ints=$((ints+1)); ask' INT\n"
      "trap 'hups=$((hups+1)); ask' HUP\n"
      "trap 'quits=$((quits+1)); ask' QUIT\n"
      "sleep 600 & sleeper=$!\n"
      "trap 'echo $ints $hups $quits > counts.tmp; mv counts.tmp counts; kill $sleeper; exit 0' "
      "TERM\n"
      ": > ready\n"
      "while :; do wait $sleeper; done\n";
  if (!open_terminal()) GTEST_SKIP() << "this machine gives no pseudo-terminal";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir;
    auto policy = write_allow_all_policy(dir);
    auto opened = open_terminal();
    ASSERT_TRUE(opened);
    Terminal& terminal = *opened;
    platform::Fd slave(::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave);
    // setsid --ctty: a new session whose controlling terminal is standard input.
    std::vector<std::string> prefix = kDefaultSignals;
    prefix.insert(prefix.end(), {"setsid", "--ctty"});
    auto launcher = platform::start_process(
        platform::ProcessSpec{.argv = launcher_argv(prefix, policy, {"/bin/sh", "-c", script}),
                              .env = launcher_environment(dir),
                              .cwd = dir.path().string(),
                              .stdio = {slave.get(), slave.get(), slave.get()}});
    ASSERT_TRUE(launcher.has_value());
    slave.reset();
    await_file(dir / "ready");
    pid_t proxy = proxy_of(launcher->pid());
    ASSERT_GT(proxy, 0);

    ::kill(launcher->pid(), SIGSTOP);
    ASSERT_TRUE(testing::eventually([&] { return state_of(launcher->pid()) == 'T'; }));
    switch (c.send) {
      case Send::key: {
        char key = static_cast<char>(c.key_or_signal);
        ASSERT_EQ(::write(terminal.master.get(), &key, 1), 1);
        // Straight from the terminal, while the launcher cannot pass anything on.
        EXPECT_EQ(await_file(dir / "answer"), "200");
        break;
      }
      case Send::hang_up:
        terminal.master.reset();  // the session leader gets SIGCONT with the SIGHUP
        break;
      case Send::kill:
        ::kill(launcher->pid(), c.key_or_signal);
        break;
    }
    ::kill(launcher->pid(), SIGCONT);
    EXPECT_EQ(await_file(dir / "answer"), "200");
    EXPECT_TRUE(running(proxy));

    ::kill(launcher->pid(), SIGTERM);
    auto status = launcher->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(await_file(dir / "counts"), c.counts + "\n");
    EXPECT_FALSE(running(proxy));
  }
}

// What a launcher leaves unreaped is adopted by the nearest subreaper, here this test, which
// like many a container's first process reaps none of the children it adopts: whatever the
// run's end, nothing of it may be left here once the launcher has exited.
TEST(LauncherSignals, TheLauncherReapsTheProxyBeforeItExits) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    std::vector<std::string> command;
    int signal;  // sent to the launcher once the command runs; 0: none
    int status;
  };
  const Case cases[] = {
      {{"true"}, 0, 0},
      {{"/bin/sh", "-c", "exit 3"}, 0, 3},
      {{"no-such-program-here"}, 0, 1},
      {{"/bin/sh", "-c", ": > ready; exec sleep 600"}, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    platform::testing::TempDir dir;
    auto launcher = platform::start_process(
        platform::ProcessSpec{.argv = launcher_argv({}, write_allow_all_policy(dir), c.command),
                              .env = launcher_environment(dir),
                              .cwd = dir.path().string()});
    ASSERT_TRUE(launcher.has_value());
    if (c.signal != 0) {
      await_file(dir / "ready");
      ::kill(launcher->pid(), c.signal);
    }
    auto status = launcher->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    std::vector<pid_t> left = own_children();
    EXPECT_EQ(left, std::vector<pid_t>{});
    for (pid_t pid : left) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What is ignored when the launcher starts (nohup, a shell's background job) stays ignored
// in the command and the proxy, as exec keeps it: the signals reach all three and end none,
// and the command still reaches its origin through the proxy. SIGPIPE, which the launcher
// ignores for itself, reaches the command as the launcher got it; the proxy ignores it too.
TEST(LauncherSignals, WhatWasIgnoredAtStartStaysIgnored) {
  testing::ScriptedServer origin(testing::http_origin("ok"));
  struct Case {
    std::vector<std::string> prefix;  // starts the launcher
    std::set<int> ignored;
  };
  const Case cases[] = {
      {{"env", "--default-signal", "nohup"}, {SIGHUP}},
      {{"env", "--default-signal", "--ignore-signal=INT,QUIT"}, {SIGINT, SIGQUIT}},
      {{"env", "--default-signal", "--ignore-signal=PIPE"}, {SIGPIPE}},
      {{"env", "--default-signal"}, {}},
  };
  const std::string script =
      "printf %s $$ > command.pid.tmp && mv command.pid.tmp command.pid\n"
      "while [ ! -e go ]; do sleep 0.01; done\n" +
      curl_through_proxy(origin.port(), "answer") + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix.back());
    platform::testing::TempDir dir;
    platform::Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    auto launcher = platform::start_process(platform::ProcessSpec{
        .argv = launcher_argv(c.prefix, write_allow_all_policy(dir), {"/bin/sh", "-c", script}),
        .env = launcher_environment(dir),
        .cwd = dir.path().string(),
        .stdio = {null_device.get(), 1, 2}});
    ASSERT_TRUE(launcher.has_value());
    pid_t command = std::stoi(await_file(dir / "command.pid"));
    pid_t proxy = proxy_of(launcher->pid());
    ASSERT_GT(proxy, 0);

    EXPECT_EQ(ignored_signals(command), c.ignored);
    std::set<int> proxy_ignores = c.ignored;
    proxy_ignores.insert(SIGPIPE);
    EXPECT_EQ(ignored_signals(proxy), proxy_ignores);
    for (int signal : c.ignored) {
      for (pid_t pid : {launcher->pid(), command, proxy}) ::kill(pid, signal);
    }
    ASSERT_TRUE(platform::write_file(dir / "go", ""));
    auto status = launcher->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(platform::read_file(dir / "answer").value_or(""), "200");
  }
}

// A launcher that its parent left with SIGCHLD ignored (which exec keeps) would have its
// command reaped by the system and lose the exit status: it collects it all the same, in
// either mode, logs the run's end, and hands the command SIGCHLD still ignored. awk is the
// command itself, so the SigIgn it reads is the command's own.
TEST(LauncherSignals, ALauncherStartedWithSigchldIgnoredKeepsTheExitStatus) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"direct", R"({"sandbox":{"type":"insecure_none"}})"},
      {"proxied", R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"default":"allow"}})"},
  };
  const std::vector<std::string> command = {"awk", "/^SigIgn:/ { print $2 > \"sigign\"; exit 3 }",
                                            "/proc/self/status"};
  for (const auto& [mode, policy_text] : cases) {
    SCOPED_TRACE(mode);
    platform::testing::TempDir dir;
    auto policy = dir / "policy.json";
    ASSERT_TRUE(platform::write_file(policy, policy_text));
    auto launcher = platform::start_process(platform::ProcessSpec{
        .argv = launcher_argv({"env", "--default-signal", "--ignore-signal=CHLD"}, policy, command),
        .env = launcher_environment(dir),
        .cwd = dir.path().string()});
    ASSERT_TRUE(launcher.has_value());
    auto status = launcher->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 3);
    std::string summary = command[0] + " " + command[1] + " " + command[2];
    EXPECT_EQ(platform::read_file(dir / ".veltro-sandbox" / "command.log").value_or(""),
              "START: " + summary + "\nFAILURE: " + summary + " (exit code 3)\n");
    uint64_t ignored =
        std::strtoull(platform::read_file(dir / "sigign").value_or("").c_str(), nullptr, 16);
    EXPECT_NE(ignored & (uint64_t{1} << (SIGCHLD - 1)), 0u);
  }
}

// The proxy leads a group of its own, in the background of the launcher's terminal; with
// `stty tostop` a background write to the terminal stops its writer, and with SBX_DEBUG
// the proxy's standard error is that terminal. A CONNECT to a closed port makes it write a
// line there: it answers 502 all the same and serves the next request. curl's --max-time
// is only a guard against a stopped proxy.
TEST(LauncherSignals, TheProxyServesWhateverTheTerminalsModes) {
  if (!open_terminal()) GTEST_SKIP() << "this machine gives no pseudo-terminal";
  testing::ScriptedServer origin(testing::http_origin("ok"));
  platform::testing::TempDir dir;
  auto policy = write_allow_all_policy(dir);
  auto opened = open_terminal();
  ASSERT_TRUE(opened);
  platform::Fd slave(::open(opened->slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(slave);
  struct termios modes {};
  ASSERT_EQ(::tcgetattr(slave.get(), &modes), 0);
  modes.c_lflag |= TOSTOP;
  ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &modes), 0);
  const std::string curl = "curl -s -o /dev/null --max-time 30 --noproxy '' ";
  const testing::ClosedPort closed;
  const std::string script =
      curl + "-w '%{http_connect}' -p http://127.0.0.1:" + std::to_string(closed.port()) +
      "/ > refused.tmp; mv refused.tmp refused\n" + curl +
      "-w '%{http_code}' http://127.0.0.1:" + std::to_string(origin.port()) +
      "/ > answer.tmp; mv answer.tmp answer\n";
  auto env = launcher_environment(dir);
  env.push_back("SBX_DEBUG=1");
  auto launcher = platform::start_process(platform::ProcessSpec{
      .argv = launcher_argv({"setsid", "--ctty"}, policy, {"/bin/sh", "-c", script}),
      .env = env,
      .cwd = dir.path().string(),
      .stdio = {slave.get(), slave.get(), slave.get()}});
  ASSERT_TRUE(launcher.has_value());
  slave.reset();
  auto status = launcher->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(platform::read_file(dir / "refused").value_or(""), "502");
  EXPECT_EQ(platform::read_file(dir / "answer").value_or(""), "200");
}

}  // namespace
}  // namespace sandbox
