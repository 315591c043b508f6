// Root run with HOME a folder everyone can write (sticky, as HOME=/tmp in a container): a
// user who makes one of the names root is about to make or open, in the moment between
// root finding it missing and root acting, gets nothing of root's. Her stub folder's git
// does not run, no line of root's goes through her links or into her files, and root's
// own run still works, with its folders in its own home in place of hers.
//
// The moment is held open without timing: strace stops the launcher after each look-up of
// a name in the sticky folder (newfstatat relative to a descriptor of it), the test makes
// her entry while it is stopped, then lets it go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/testing/root_beside_a_user.hpp"
#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;
using std::filesystem::path;

// Reads strace's lines ("PID text"): each look-up in the folder is followed by a stop of
// the process that made it, which is let go on at once, or, after the first look-up that
// found `name` missing, once `act` has run.
struct TraceReader {
  std::string name;
  std::function<void()> act;
  bool acted = false;
  std::map<pid_t, bool> naming;   // the process's last look-up was of `name`
  std::map<pid_t, bool> missing;  // ... and found nothing

  void line(const std::string& text) {
    pid_t pid = std::atoi(text.c_str());
    // A look-up's line may be cut in two by another process's: "<unfinished ...>", then
    // "<... newfstatat resumed>".
    if (text.find(" newfstatat(") != std::string::npos) {
      naming[pid] = !name.empty() && text.find("\"" + name + "\"") != std::string::npos;
      missing[pid] = false;
    }
    if (naming[pid] && text.find("= -1 ENOENT") != std::string::npos) missing[pid] = true;
    if (text.find("--- stopped by SIGSTOP ---") == std::string::npos) return;
    if (missing[pid] && !acted) {
      act();
      acted = true;
    }
    naming[pid] = missing[pid] = false;
    ::kill(pid, SIGCONT);
  }
};

// Runs `argv` as root under strace, stopped after every look-up in `folder`; the first that
// finds `name` missing there has `act` run before the launcher goes on. Standard output and
// error go through files in `scratch`.
struct TracedRun {
  Output out;
  bool acted = false;
};
TracedRun run_held(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const path& folder,
                   const std::string& name, std::function<void()> act, const path& scratch) {
  // Only look-ups relative to a descriptor of `folder` (or naming it) are traced and stopped.
  std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", "/dev/fd/3", "-P", folder};
  traced.insert(traced.end(), {"-e", "trace=newfstatat", "-e", "inject=newfstatat:signal=SIGSTOP"});
  traced.push_back("--");
  traced.insert(traced.end(), argv.begin(), argv.end());
  platform::testing::ExecVectors exec(traced, env);
  int trace[2];
  if (::pipe2(trace, O_CLOEXEC) != 0) platform::fatal("pipe failed");
  const path out_file = scratch / "out", err_file = scratch / "err";
  pid_t pid = ::fork();
  if (pid < 0) platform::fatal("fork failed");
  if (pid == 0) {
    // dup2 leaves the copies open across exec; strace writes its trace to fd 3.
    int null = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(trace[1], 3);
    ::execvpe(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(trace[1]);
  // Every process of the run holds the pipe: it ends when the last of them has.
  TraceReader reader{name, std::move(act), false, {}, {}};
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(trace[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      reader.line(pending.substr(0, end));
    }
  }
  ::close(trace[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  TracedRun run;
  run.out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out.out = platform::read_file(out_file).value_or("");
  run.out.err = platform::read_file(err_file).value_or("");
  run.acted = reader.acted;
  return run;
}

// The bytes of every regular file of `user` under `top`, links not followed.
std::map<std::string, std::string> files_of(uid_t user, const path& top) {
  std::map<std::string, std::string> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
    if (info.st_uid == user && S_ISREG(info.st_mode)) {
      files[entry.path().lexically_relative(top).string()] =
          platform::read_file(entry.path()).value_or("?");
    }
  }
  return files;
}

void empty_folder(const path& folder) {
  for (auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove_all(entry.path());
  }
}

TEST(RootInAStickyHome, AnotherUsersEntryMadeAsRootLooksIsNeverUsed) {
  testing::RootBesideAUser root;
  if (!root.set_up()) return;
  Output probe = platform::testing::run({"strace", "-o", "/dev/null", "true"});
  if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  const path& dir = root.dir;
  const path& program = root.program;
  const path& root_home = root.root_home;
  const uid_t user = root.user;
  const path sticky = dir / "sticky";
  ASSERT_TRUE(platform::make_dirs(sticky));
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // Where her links lead: a folder only root can write.
  const path root_only = dir / "root-only";
  ASSERT_TRUE(platform::make_dirs(root_only));
  // What her git leaves behind, should root ever run it.
  const path ran = dir / "her-git-ran";

  auto as_her = [&](const std::string& script) {
    Output made = platform::testing::run(
        {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
         "--clear-groups", "sh", "-ec", script},
        {.cwd = sticky.string(), .env = {}, .input = ""});
    EXPECT_EQ(made.status, 0) << script << ": " << made.err;
  };
  const std::string log_unavailable =
      "sandbox: network decision log unavailable (label=decisions.jsonl";

  // Her git, which leaves a mark should root ever run it.
  const std::string her_git = "printf '#!/bin/sh\\ntouch " + ran.string() +
                              "\\necho hers\\n' >.sbx-denybin/git; chmod 755 .sbx-denybin/git";
  // Where root's folders and log end up in place of the sticky folder.
  enum Outcome : unsigned { kAllThere = 0, kStubsAtHome = 1, kCommandLogAtHome = 2, kNoLog = 4 };
  struct Case {
    std::string before;  // root's own making, in the sticky folder before the run
    std::string name;    // what she makes there as root finds it missing
    std::string hers;    // how, as her, in the sticky folder
    std::string log;     // the decision log, below the sticky folder
    unsigned outcome;
  };
  const std::string log = "decisions.jsonl";
  const Case cases[] = {
      {"", "", "", log, kAllThere},  // no one else
      {"", ".sbx-denybin", "mkdir .sbx-denybin; " + her_git, log, kStubsAtHome},
      {"", ".veltro-sandbox",
       "mkdir .veltro-sandbox; ln -s " + (root_only / "command.log").string() +
           " .veltro-sandbox/command.log",
       log, kCommandLogAtHome},
      {"", log, "ln -s " + (root_only / log).string() + " " + log, log, kNoLog},
      {"", log, ": >" + log, log, kNoLog},
      {"", "run-42", "ln -s " + root_only.string() + " run-42", "run-42/" + log, kNoLog},
      // A stub folder of root's that she can add to, or that holds an entry of hers, is
      // not put on the command's PATH.
      {"mkdir -m 1777 .sbx-denybin", "", "", log, kStubsAtHome},
      {"mkdir .sbx-denybin; " + her_git + "; chown " + std::to_string(user) + " .sbx-denybin/git",
       "", "", log, kStubsAtHome},
  };
  std::string asan_options = "detect_leaks=0";  // its leak check cannot trace a traced program
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan_options = given + (":" + asan_options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.name + ": " + c.hers);
    for (const path& folder : {sticky, root_home, root_only}) empty_folder(folder);
    std::filesystem::remove(ran);
    if (!c.before.empty()) {
      Output made = platform::testing::run({"sh", "-ec", c.before},
                                           {.cwd = sticky.string(), .env = {}, .input = ""});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const path policy = dir / "policy.json";
    ASSERT_TRUE(platform::write_file(
        policy, R"({"sandbox":{"type":"workspace_readwrite","cwd":")" + dir.string() +
                    R"(","networkAccess":false},"networkPolicy":{"default":"allow",)" +
                    R"("logging":{"decisionLogPath":")" + (sticky / c.log).string() + "\"}}}"));

    std::map<std::string, std::string> hers = files_of(user, sticky);
    auto make_hers = [&] {
      as_her(c.hers);
      hers = files_of(user, sticky);
    };
    TracedRun run =
        run_held({program.string(), "--policy", policy.string(), "--", "git", "--version"},
                 {{"HOME", sticky.string()}, {"SBX_DEBUG", "1"}, {"ASAN_OPTIONS", asan_options}},
                 sticky, c.name, make_hers, dir);
    EXPECT_EQ(run.acted, !c.name.empty());

    // Root's run works, with the real git.
    EXPECT_EQ(run.out.status, 0) << run.out.err;
    EXPECT_TRUE(run.out.out.starts_with("git version ")) << run.out.out;
    EXPECT_FALSE(platform::exists(ran));
    // Nothing of root's through her links or into her files.
    EXPECT_TRUE(std::filesystem::is_empty(root_only));
    EXPECT_EQ(files_of(user, sticky), hers);
    // Root's own, where root could keep them.
    const path stubs = (c.outcome & kStubsAtHome ? root_home : sticky) / ".sbx-denybin";
    EXPECT_EQ(platform::read_file(stubs / "ssh").value_or(""), "#!/bin/sh\nexit 1\n");
    const path command_log =
        (c.outcome & kCommandLogAtHome ? root_home : sticky) / ".veltro-sandbox/command.log";
    EXPECT_EQ(platform::read_file(command_log).value_or(""),
              "START: git --version\nSUCCESS: git --version\n");
    if (c.outcome & kNoLog) {
      EXPECT_NE(run.out.err.find(log_unavailable), std::string::npos) << run.out.err;
    } else {
      EXPECT_EQ(run.out.err.find(log_unavailable), std::string::npos) << run.out.err;
      EXPECT_NE(platform::read_file(sticky / c.log).value_or("").find("network_access=false"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sandbox
