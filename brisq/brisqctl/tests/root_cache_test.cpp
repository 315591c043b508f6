// brisqctl run by root on caches another user could reach: a given cache is reached by the
// judged walk, and no link below the cache is followed, whoever put it there and whenever.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "brisq/brisqctl/tests/brisqctl_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/program_copy.hpp"
#include "platform/testing/unused_user.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;
using platform::testing::unused_user;
using std::filesystem::path;

// A given cache is reached by root through the same walk as the default one: refused,
// naming the folder, where another user owns or can rename a folder on the way, with
// nothing made there; root's own folder builds, in a sticky folder (as under /tmp), under
// a path with spaces and given relative too.
TEST_F(Brisqctl, RootReachesAGivenCacheByTheJudgedWalk) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const uid_t other = unused_user(4343);
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  const std::string owned = fmt::format(
      "refusing to write the index cache as root: {{}} is owned by uid {}; give --cache-path a "
      "folder of root's own",
      other);
  auto chown_to_other = [&](const path& entry) {
    ASSERT_EQ(::lchown(entry.c_str(), other, other), 0) << entry;
  };
  struct Case {
    const char* what;
    std::function<void(const path& holder)> arrange;
    std::string cache;    // under the holder
    std::string refusal;  // with {0} for the holder; empty: built
  };
  const Case cases[] = {
      {"root's folder, a path with spaces", [](const path&) {}, "the cache", ""},
      {"root's folder in a sticky folder all users write",
       [](const path& holder) { ASSERT_EQ(::chmod(holder.c_str(), 01777), 0); }, "cache", ""},
      {"a folder another user owns", [&](const path& holder) { chown_to_other(holder / "cache"); },
       "cache", fmt::format(fmt::runtime(owned), "{0}/cache")},
      {"root's folder in a folder another user owns", chown_to_other, "cache",
       fmt::format(fmt::runtime(owned), "{0}")},
      {"root's folder in a group-writable folder",
       [](const path& holder) { ASSERT_EQ(::chmod(holder.c_str(), 0775), 0); }, "cache",
       "refusing to write the index cache where other users can rename its folders as root: {0} "
       "is writable by its group and not sticky; make it writable by root alone, or give "
       "--cache-path a folder of root's own"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const path holder = sb.path("holder-" + std::to_string(n++));
    const path cache = holder / c.cache;
    must(platform::make_dirs(cache));
    c.arrange(holder);
    Output out = run({"build", "-w", repo.string(), "-C", cache.string(), "-M", "64"});
    EXPECT_EQ(out.status, 0);
    if (c.refusal.empty()) {
      EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex)) << out.err;
      continue;
    }
    EXPECT_EQ(out.out, error_line(fmt::format(fmt::runtime(c.refusal), holder.string())));
    EXPECT_EQ(listing(cache), std::set<std::string>{}) << "nothing made in a refused cache";
  }

  // Given relative to the working folder.
  must(platform::make_dirs(sb.path("relative")));
  Output out = run({"build", "-w", repo.string(), "-C", "relative", "-M", "64"}, sb.path("."));
  EXPECT_EQ(out.out, success_line(file_count(repo), path("relative") / hex)) << out.err;
}

// A cache folder of root's that others can add names to, sticky or not (`--cache-path /tmp/c`
// with /tmp/c of mode 1777), is refused before root reads anything in it: anyone may have
// made a name there first. Her folder named by root's commit is not reported as root's index,
// her folder and file at a dead root build's leftover name are not swept, and root announces
// no staging name there for her to take first. She builds in such a folder as before.
TEST_F(Brisqctl, RootUsesNoCacheOthersCanAddNamesTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (!platform::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
  const uid_t her = unused_user(4545);
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  // A complete index of root's commit, for her to put in root's way.
  const path scratch = sb.path("scratch");
  must(platform::make_dirs(scratch));
  ASSERT_EQ(run({"build", "-w", repo.string(), "-C", scratch.string(), "-M", "64"}).out,
            success_line(file_count(repo), scratch / hex));

  const std::tuple<const char*, mode_t, const char*> modes[] = {
      {"all users write it, sticky as /tmp", 01777, "all users"},
      {"its group writes it, sticky", 01770, "its group"},
      {"all users write it, not sticky", 0777, "all users"},
  };
  int n = 0;
  for (const auto& [what, mode, whom] : modes) {
    SCOPED_TRACE(what);
    const path cache = sb.path("cache-" + std::to_string(n++));
    must(platform::make_dirs(cache));
    ASSERT_EQ(::chmod(cache.c_str(), mode), 0);
    const std::string refused = error_line(fmt::format(
        "refusing to use the index cache where other users can add names as root: {} is writable "
        "by {}; make it writable by root alone, or give --cache-path a folder of root's own",
        cache.string(), whom));
    // A killed build of root's left its lock files free; she made the folders they name.
    const std::string staging = hex + ".staging.999999.1";
    for (const std::string& name : {std::string("brisq-spill-Killed"), staging}) {
      GitSandbox::write(cache / name / "hers.txt", "her file\n");
      hand_over(cache / name, her, her);
      GitSandbox::write(cache / (name + ".lock"), "");
    }
    // Then her folder named by root's commit, which would end the run before any sweep.
    for (const bool with_index : {false, true}) {
      SCOPED_TRACE(with_index ? "her index too" : "her leftovers");
      if (with_index) {
        std::filesystem::copy(scratch / hex, cache / hex, std::filesystem::copy_options::recursive);
        hand_over(cache / hex, her, her);
      }
      const Owners before = owners_under(cache);
      Output out = run({"build", "-w", repo.string(), "-C", cache.string(), "-M", "64"});
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.out, refused);
      EXPECT_EQ(out.err, "") << "nothing of hers taken for root's index";
      EXPECT_EQ(changes_since(before, cache), std::vector<std::string>{})
          << "nothing made or swept";
      for (const std::string& name : {std::string("brisq-spill-Killed"), staging}) {
        EXPECT_EQ(platform::read_file(cache / name / "hers.txt").value_or(""), "her file\n");
      }
    }
  }

  // She builds her own repository in a folder all users write, as before.
  ASSERT_EQ(::chmod(sb.path(".").c_str(), 0711), 0);
  const path her_brisqctl =
      must(platform::testing::copy_for_other_users(BRISQCTL_PATH, sb.path(".")));
  auto hers = make_repo("hers");
  auto her_hex = sb.git(hers, {"rev-parse", "HEAD"});
  const size_t her_count = file_count(hers);  // Git as root opens it no more once it is hers
  hand_over(hers, her, her);
  const path shared = sb.path("shared");
  must(platform::make_dirs(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Output built = platform::testing::run(
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(her), "--regid=" + std::to_string(her),
       "--clear-groups", her_brisqctl.string(), "build", "-w", hers.string(), "-C", shared.string(),
       "-M", "64"},
      {.cwd = "/", .env = env(), .input = {}});
  EXPECT_EQ(built.out, success_line(her_count, shared / her_hex)) << built.err;
}

// A process's threads, each one's state letter as /proc shows it.
std::vector<char> thread_states(pid_t pid) {
  std::vector<char> states;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size()) states.push_back(line[end + 2]);
  }
  return states;
}

// The whole process in the stop that strace's signal caused: strace wrote that a thread
// stopped on it, and every thread is stopped.
bool stopped(pid_t pid, const path& trace) {
  if (platform::read_file(trace).value_or("").find("--- stopped by SIGSTOP ---") ==
      std::string::npos) {
    return false;
  }
  auto states = thread_states(pid);
  return !states.empty() &&
         std::ranges::all_of(states, [](char s) { return s == 't' || s == 'T'; });
}

// A process held by a pidfd, so that signals reach it alone even once it has ended; killed
// when let go, so that a test ending early leaves none stopped.
class HeldProcess {
 public:
  explicit HeldProcess(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess() { signal(SIGKILL); }

  bool held() const { return static_cast<bool>(fd_); }
  void signal(int number) const { ::syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0); }
  bool ended() const {
    pollfd ready{fd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }

 private:
  platform::Fd fd_;
};

// Polls `done` until it holds; false after two minutes, which means a hang.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 12'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Her link swapped in for root's staging folder while the build runs: nothing of root's
// lands where it leads, and the build fails rather than report a success with its files
// elsewhere. strace stops the build at a chosen step (it sends the SIGSTOP as a call of that
// kind returns) while she swaps, then the test lets it go on. Her swap needs a cache she can
// write in, which the walk refuses: the cache is root's alone when the build judges it and
// opened to her once the build holds it.
TEST_F(Brisqctl, RootFollowsNoLinkSwappedInForItsStagingFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  for (const char* tool : {"/usr/bin/strace", "/usr/bin/setpriv"}) {
    if (!platform::exists(tool)) GTEST_SKIP() << tool << " is missing";
  }
  if (platform::testing::run({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, {}).status != 0) {
    GTEST_SKIP() << "strace cannot trace a program here";
  }
  const uid_t her = unused_user(4444);
  // She reaches the cache through the test's folder.
  ASSERT_EQ(::chmod(sb.path(".").c_str(), 0711), 0);
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  // The leak check of a sanitized build cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";

  const std::pair<const char*, const char*> steps[] = {
      // The second folder made is the staging folder, after the spill folder.
      {"between making the staging folder and opening it", "mkdirat:signal=SIGSTOP:when=2"},
      // Files are flushed once postings.bin or index.bin is written, before the install.
      {"while its files are written", "fsync:signal=SIGSTOP:when=1"},
  };
  int n = 0;
  for (const auto& [what, inject] : steps) {
    SCOPED_TRACE(what);
    const path cache = sb.path("cache-" + std::to_string(n));
    const path target = sb.path("roots-only-" + std::to_string(n));
    must(platform::make_dirs(cache));
    must(platform::make_dirs(target));
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
    std::string call = std::string(inject).substr(0, std::string(inject).find(':'));

    const path trace = sb.path("trace-" + std::to_string(n));
    auto traced = start({"build", "-w", repo.string(), "-C", cache.string(), "-M", "64"}, "traced",
                        {"/usr/bin/strace", "-f", "-o", trace.string(), "-e", "trace=" + call, "-e",
                         std::string("inject=") + inject, "-E", no_leak_check});
    // strace's first children test what the system lets it do: the build is the one that
    // runs brisqctl.
    pid_t build = 0;
    ASSERT_TRUE(wait_until([&] {
      std::ifstream children(fmt::format("/proc/{0}/task/{0}/children", traced->pid()));
      for (pid_t child; children >> child;) {
        std::ifstream comm(fmt::format("/proc/{}/comm", child));
        std::string name;
        if (std::getline(comm, name) && name == "brisqctl") build = child;
      }
      return build != 0;
    }));
    HeldProcess held_build(build);
    ASSERT_TRUE(held_build.held());
    ASSERT_TRUE(wait_until([&] { return stopped(build, trace) || held_build.ended(); }));
    ASSERT_FALSE(held_build.ended()) << "the build ended without stopping at the step";

    std::string staging;
    for (const auto& name : listing(cache)) {
      if (name.find(".staging.") != std::string::npos && !name.ends_with(".lock")) staging = name;
    }
    ASSERT_FALSE(staging.empty()) << "stopped before the staging folder was made";
    ASSERT_TRUE(std::filesystem::is_directory(cache / staging));
    if (call == "fsync") {
      ASSERT_TRUE(platform::exists(cache / staging / "postings.bin"));
    }

    ASSERT_EQ(::chmod(cache.c_str(), 0777), 0);
    Output swapped =
        platform::testing::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(her),
                                "--regid=" + std::to_string(her), "--clear-groups", "/bin/sh", "-c",
                                "mv -- \"$1/$2\" \"$1/moved\" && ln -s -- \"$3\" \"$1/$2\"", "sh",
                                cache.string(), staging, target.string()},
                               {.cwd = "/", .env = {}, .input = {}});
    ASSERT_EQ(swapped.status, 0) << swapped.err;

    // Let it go on; a later stop, as another thread's call returns, is let go too.
    ASSERT_TRUE(wait_until([&] {
      if (held_build.ended()) return true;
      held_build.signal(SIGCONT);
      return false;
    }));
    Output out = traced->finish();
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, error_line("failed to serialize index")) << out.err;
    EXPECT_EQ(listing(target), std::set<std::string>{}) << "nothing of root's where her link leads";
    EXPECT_TRUE(std::filesystem::is_symlink(cache / staging));
    EXPECT_FALSE(platform::exists(cache / hex));
    ++n;
  }
}

}  // namespace
}  // namespace brisqctl
