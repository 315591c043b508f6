// The runner end to end: the test driver (run_command_driver.cpp) started as a subprocess
// under `env -i`, with a home folder of its own and a fake ssh on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;

// Each test gets a fresh temporary folder holding a home, a working folder and a fakebin. The
// fakebin's ssh prints FAKE-SSH, which shows whether a command's ssh lookup reached the inherited
// PATH or a stub placed ahead of it.
class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {home, work, fakebin}) ASSERT_TRUE(platform::make_dirs(folder));
    // Mode 0755 lets the PATH search execute the script.
    auto ssh = platform::create_new(fakebin / "ssh", 0755);
    ASSERT_TRUE(ssh);
    ASSERT_TRUE(platform::write_all(ssh->get(), "#!/bin/sh\necho FAKE-SSH\n"));
  }

  // The driver under `env -i` with HOME, PATH and `env`; `args` are its own arguments and
  // `env_options` more options of env's own.
  Output run(std::vector<std::string> args, std::vector<std::string> env = {},
             std::vector<std::string> env_options = {}) const {
    // env -i starts from an empty environment, so only HOME, PATH and the test's own entries reach
    // the driver. env_options go first because env takes its options before the NAME=VALUE list.
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), env_options.begin(), env_options.end());
    argv.insert(argv.end(),
                {"HOME=" + home.string(), "PATH=" + fakebin.string() + ":/usr/bin:/bin"});
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(RUN_COMMAND_DRIVER);
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::testing::run(argv);
  }

  std::string log() const {
    return platform::read_file(home / ".veltro-sandbox" / "command.log").value_or("<none>");
  }
  // The folder that deny mode fills with stubs and puts first on PATH.
  platform::Path stubs() const { return home / ".sbx-denybin"; }

  // tmp is declared before the paths, so it is constructed first; members are initialized in
  // declaration order, and the paths are built from it.
  platform::testing::TempDir tmp;
  platform::Path home = tmp / "home", work = tmp / "work", fakebin = tmp / "fakebin";
};

TEST_F(RunCommand, DirectRunsInTheWorkingFolderWithTheInheritedEnvironment) {
  // Direct mode starts in the given folder, which pwd prints first. It passes the inherited names
  // through with only the null-device rewrite and the pager defaults: Path and PATH stay as two
  // entries, and no deny variable, PATHEXT or stub folder appears.
  Output out = run({"direct", work.string(), "run", "--", "sh", "-c", "pwd; env"},
                   {"OUT= /DEV/NULL ", "PAGER=less", "Path=/x", "NOT_TEXT=\xff"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with(work.string() + "\n")) << out.out;
  for (const std::string& line :
       std::vector<std::string>{"OUT=/dev/null", "PAGER=less", "GIT_PAGER=more.com",
                                "LESS=", "Path=/x", "HOME=" + home.string()}) {
    EXPECT_NE(out.out.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(out.out.find("\nPATH=" + fakebin.string() + ":/usr/bin:/bin\n"), std::string::npos);
  EXPECT_EQ(out.out.find("SBX_NONET_ACTIVE"), std::string::npos);
  EXPECT_EQ(out.out.find("NOT_TEXT"), std::string::npos);  // not Unicode: left out
  EXPECT_EQ(out.out.find("PATHEXT"), std::string::npos);
  EXPECT_FALSE(platform::exists(stubs()));
  // The log holds a START and a SUCCESS line, with the arguments joined by single spaces.
  EXPECT_EQ(log(), "START: sh -c pwd; env\nSUCCESS: sh -c pwd; env\n");
}

TEST_F(RunCommand, DenyFindsTheStubBeforeTheFakeSsh) {
  // This direct run shows that the fake ssh is reachable, so its absence in the deny run below
  // shows the stub came first.
  Output out = run({"direct", ".", "run", "--", "sh", "-c", "ssh host"});
  EXPECT_EQ(out.out, "FAKE-SSH\n");

  out = run({"deny", ".", "run", "--", "sh", "-c", "ssh host; echo ssh=$?; env"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.find("FAKE-SSH"), std::string::npos);
  for (const std::string& line : std::vector<std::string>{
           "ssh=1", "SBX_NONET_ACTIVE=1", "HTTP_PROXY=http://127.0.0.1:9",
           "PATHEXT=.BAT;.CMD;.COM;.EXE", "GIT_SSH_COMMAND=cmd /c exit 1",
           "PATH=" + stubs().string() + ":" + fakebin.string() + ":/usr/bin:/bin"}) {
    EXPECT_NE(out.out.find(line + "\n"), std::string::npos) << line << "\n" << out.out;
  }
  EXPECT_TRUE(platform::exists(stubs() / "ssh.cmd"));

  // Without any PATH the stub folder is the whole of it.
  out = platform::testing::run({"env", "-i", "HOME=" + home.string(), RUN_COMMAND_DRIVER, "deny",
                                ".", "run", "--", "/usr/bin/env"});
  // With no inherited PATH the stub folder alone is the PATH, which is why env is named by its
  // full path.
  EXPECT_NE(out.out.find("\nPATH=" + stubs().string() + "\n"), std::string::npos) << out.out;
}

TEST_F(RunCommand, ProxiedPointsAtTheProxyAndTheSnippetRestoresIt) {
  // The command unsets two exported names and then evaluates the restore snippet to bring them
  // back. NO_PROXY shows the merge with corp, and SBX_NONET_ACTIVE prints nothing in proxied mode.
  Output out = run({"proxied", ".", "run", "3128", "1080", "--", "bash", "-c",
                    "unset HTTP_PROXY socks5_proxy; eval \"$__VELTRO_SANDBOX_ENV_RESTORE\"; "
                    "echo $HTTP_PROXY $socks5_proxy $NO_PROXY $SBX_NONET_ACTIVE"},
                   {"NO_PROXY=corp"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out,
            "http://127.0.0.1:3128 socks5://127.0.0.1:1080 127.0.0.1,::1,corp,localhost\n");

  // Without ports the run fails before logging, so the log still ends with the previous run's two
  // lines.
  out = run({"proxied", ".", "run", "--", "true"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "Error: Failed to apply sandbox: Proxy ports missing for network policy\n");
  EXPECT_EQ(log(),
            "START: bash -c unset HTTP_PROXY socks5_proxy; eval \"$__VELTRO_SANDBOX_ENV_"
            "RESTORE\"; echo $HTTP_PROXY $socks5_proxy $NO_PROXY $SBX_NONET_ACTIVE\n"
            "SUCCESS: bash -c unset HTTP_PROXY socks5_proxy; eval \"$__VELTRO_SANDBOX_ENV_"
            "RESTORE\"; echo $HTTP_PROXY $socks5_proxy $NO_PROXY $SBX_NONET_ACTIVE\n");
}

TEST_F(RunCommand, ArgumentsArriveUnchanged) {
  // Spaces, quotes, backslashes (a trailing one too), an empty argument, a tab and non-ASCII text
  // each reach printf as one unchanged argument.
  Output out = run({"direct", ".", "run", "--", "printf", "[%s]\\n", "a b", "say \"hi\"",
                    "C:\\My Dir\\", "a\\\\\"b c", "", "caf\u00e9\ttab"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "[a b]\n[say \"hi\"]\n[C:\\My Dir\\]\n[a\\\\\"b c]\n[]\n[caf\u00e9\ttab]\n");
}

TEST_F(RunCommand, ExitCodesAndStartFailures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string log_end;
    std::vector<std::string> env_options = {};
  };
  const std::string missing = (tmp / "missing").string();
  // The status follows the command: 7 passes through, and a signal gives 128 plus its number, so
  // kill -9 gives 137 and SIGPIPE gives 141. A program that cannot be started, a missing folder,
  // or a folder that is really a file gives 1, and only the START line is logged.
  const Case cases[] = {
      {{"direct", ".", "run", "--", "sh", "-c", "exit 7"},
       7,
       "",
       "FAILURE: sh -c exit 7 (exit code 7)\n"},
      {{"deny", ".", "run", "--", "sh", "-c", "kill -9 $$"},
       137,
       "",
       "FAILURE: sh -c kill -9 $$ (exit code 137)\n"},
      // The command gets SIGPIPE as the driver started with it: ignored as the test
      // ignores it, or with its default.
      {{"direct", ".", "run", "--", "sh", "-c", "kill -PIPE $$"},
       0,
       "",
       "SUCCESS: sh -c kill -PIPE $$\n",
       {"--ignore-signal=PIPE"}},
      {{"direct", ".", "run", "--", "sh", "-c", "kill -PIPE $$"},
       141,
       "",
       "FAILURE: sh -c kill -PIPE $$ (exit code 141)\n",
       {"--default-signal=PIPE"}},
      // The program itself is looked up on the command's PATH: the stub, not the fake.
      {{"deny", ".", "run", "--", "ssh", "host"}, 1, "", "FAILURE: ssh host (exit code 1)\n"},
      {{"direct", ".", "run", "--", "no-such-program-here"},
       1,
       "Error: Failed to apply sandbox: CreateProcessW failed: 2\n",
       "START: no-such-program-here\n"},
      {{"direct", ".", "run", "--", "./no-such-program-here"},
       1,
       "Error: Failed to apply sandbox: CreateProcessW failed: 2\n",
       "START: ./no-such-program-here\n"},
      {{"direct", missing, "run", "--", "true"},
       1,
       "Error: Failed to apply sandbox: CreateProcessW failed: 267\n",
       "START: true\n"},
      {{"direct", (home / ".veltro-sandbox" / "command.log").string(), "run", "--", "true"},
       1,
       "Error: Failed to apply sandbox: CreateProcessW failed: 267\n",
       "START: true\n"},
  };
  for (const Case& c : cases) {
    Output out = run(c.args, {}, c.env_options);
    // The last argument identifies the failing case.
    EXPECT_EQ(out.status, c.status) << c.args.back() << out.err;
    EXPECT_EQ(out.err, c.err);
    EXPECT_TRUE(log().ends_with(c.log_end)) << log();
  }
}

// Git's switches go after an inherited GIT_CONFIG_PARAMETERS. The system starts no program
// with an environment entry over 32 pages, its terminating zero included: the longest value
// that still fits runs, the switches read last, and one byte more is an error that says so,
// with nothing started.
TEST_F(RunCommand, AnEnvironmentEntryGrownPastTheSystemsLimitIsAClearError) {
  // The entry's terminating zero counts against the 32 pages, so NAME=VALUE may take one byte
  // less: with 4096-byte pages, 32 * 4096 - 1 = 131071.
  const size_t longest_entry = 32 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) - 1;
  const std::string name = "GIT_CONFIG_PARAMETERS";
  // 'a.b'='xx...x' of `length` bytes, which Git reads.
  auto parameters = [](size_t length) { return "'a.b'='" + std::string(length - 8, 'x') + "'"; };
  // A 16-byte value, measured with wc -c inside the command, shows how many bytes the launcher
  // appends to it.
  Output probe = run({"deny", ".", "run", "--", "sh", "-c", "printf %s \"$" + name + "\" | wc -c"},
                     {name + "=" + parameters(16)});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const size_t added = std::stoul(probe.out) - 16;
  // Subtracting the name, the '=' and the launcher's additions makes the final entry exactly
  // longest_entry bytes.
  const size_t fits = longest_entry - name.size() - 1 - added;

  // Git still starts and reads protocol.allow as "never", so the switches appended after the
  // longest inherited value are read.
  Output out = run({"deny", ".", "run", "--", "git", "config", "--get", "protocol.allow"},
                   {name + "=" + parameters(fits), "GIT_CONFIG_NOSYSTEM=1"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "never\n");

  const platform::Path marker = work / "marker";
  // One byte more is refused before anything starts: touch never runs, and the log has no line for
  // it.
  out = run({"deny", ".", "run", "--", "touch", marker.string()},
            {name + "=" + parameters(fits + 1)});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "Error: Failed to apply sandbox: Environment variable " + name +
                         " is too long for the command: " + std::to_string(longest_entry + 1) +
                         " bytes with its name, the launcher's additions included; the system "
                         "takes at most " +
                         std::to_string(longest_entry) + "\n");
  EXPECT_FALSE(platform::exists(marker));
  EXPECT_EQ(log().find("touch"), std::string::npos) << log();
}

TEST_F(RunCommand, DebugNotesGoToTheLogAndStandardError) {
  // SBX_DEBUG turns on notes even when its value is empty. The note for a failed start carries the
  // cwd, the quoted arguments and the block length. It goes to standard error before the error
  // line, and into the log after START with a DEBUG: prefix.
  Output out = run({"direct", ".", "run", "--", "no-such-program-here", "a b"}, {"SBX_DEBUG="});
  EXPECT_EQ(out.status, 1);
  const std::string note_start =
      "CreateProcessW failed: 2 (No such file or directory) | cwd=. | cmd=no-such-program-here "
      "\"a b\" | env_u16_len=";
  EXPECT_TRUE(out.err.starts_with(note_start)) << out.err;
  EXPECT_TRUE(out.err.ends_with(
      " | si_flags=256\nError: Failed to apply sandbox: CreateProcessW failed: 2\n"))
      << out.err;
  EXPECT_TRUE(log().starts_with("START: no-such-program-here a b\nDEBUG: " + note_start)) << log();

  // In proxied preflight the note is the only output, and the run still succeeds.
  out = run({"proxied", ".", "preflight", "1", "0", "--", "true"}, {"SBX_DEBUG=1"});
  const std::string note =
      "sandbox: note - on Windows, network filtering is via proxy env vars only (no kernel "
      "egress block)";
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, note + "\n");
  EXPECT_TRUE(log().ends_with("START: true\nDEBUG: " + note + "\n")) << log();
}

// The sandbox home holds the command log, every command's arguments: a home the run makes
// is owner-only; one that is already there keeps the mode its owner gave it.
TEST_F(RunCommand, TheSandboxHomeItMakesIsOwnerOnly) {
  namespace fs = std::filesystem;
  platform::Path sandbox_home = home / ".veltro-sandbox";
  struct Case {
    std::optional<fs::perms> existing;
    fs::perms expected;
  };
  // A home the run creates gets owner_all (0700); an existing 0755 home is left at 0755.
  for (const Case& c : std::vector<Case>{{std::nullopt, fs::perms::owner_all},
                                         {fs::perms(0755), fs::perms(0755)}}) {
    // The folder is removed each round, so the first case starts with no sandbox home.
    ASSERT_TRUE(platform::remove_all(sandbox_home));
    if (c.existing) {
      ASSERT_TRUE(platform::make_dir(sandbox_home));
      fs::permissions(sandbox_home, *c.existing);
    }
    Output out = run({"direct", ".", "run", "--", "true"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(fs::status(sandbox_home).permissions(), c.expected);
  }
}

TEST_F(RunCommand, PreflightWritesOnlyTheStartLine) {
  // Preflight sets up the deny stubs but does not run the command: there is no marker, no result
  // line and nothing on standard error.
  Output out = run({"deny", work.string(), "preflight", "--", "touch", "marker"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_FALSE(platform::exists(work / "marker"));
  EXPECT_TRUE(platform::exists(stubs() / "ssh.bat"));
  EXPECT_EQ(log(), "START: touch marker\n");
}

TEST_F(RunCommand, ClosedStandardInputStartsNothing) {
  platform::Path marker = work / "marker";
  // sh closes descriptor 0 and then execs the driver ("$0") with the remaining arguments, so the
  // driver starts with no standard input.
  Output out = platform::testing::run({"env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                       "sh", "-c", "exec \"$0\" \"$@\" 0<&-", RUN_COMMAND_DRIVER,
                                       "direct", ".", "run", "--", "touch", marker.string()});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "Error: Failed to apply sandbox: GetStdHandle failed: 6\n");
  EXPECT_FALSE(platform::exists(marker));
  // The START line is written before the standard-input check fails, and touch never runs.
  EXPECT_EQ(log(), "START: touch " + marker.string() + "\n");
}

TEST_F(RunCommand, LogIsOwnerOnlyAndKeepsOneLinePerEntry) {
  const std::string long_argument(250, 'x');
  // The argument containing a newline is logged as \x0a, so it stays on one line and cannot look
  // like a separate SUCCESS entry.
  Output out =
      run({"direct", ".", "run", "--", "sh", "-c", "exit 0", "x\nSUCCESS: forged", long_argument});
  EXPECT_EQ(out.status, 0) << out.err;
  // Each entry's command text is cut to 203 characters, which truncates the long argument.
  const std::string summary =
      ("sh -c exit 0 x\\x0aSUCCESS: forged " + long_argument).substr(0, 203);
  EXPECT_EQ(log(), "START: " + summary + "\nSUCCESS: " + summary + "\n");
  auto permissions =
      std::filesystem::status(home / ".veltro-sandbox" / "command.log").permissions();
  // Owner read and write only, 0600.
  EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace sandbox
