// brisqctl run as a user runs it: the built program as a subprocess on repositories
// made with the git CLI, checked by exit status, standard output and standard error.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "brisq/brisqctl/tests/brisqctl_fixture.hpp"
#include "brisq/brisqctl/tests/child_process.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/lock.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/program_copy.hpp"
#include "platform/testing/undeletable_file.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

using brisq::testing::GitSandbox;
using platform::testing::Output;
using std::filesystem::path;

TEST_F(Brisqctl, FirstBuildThenReuse) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";

  // No --worktree: the current directory.
  Output first = run({"build"}, repo);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, success_line(file_count(repo), cache / hex));
  auto err = lines(first.err);
  ASSERT_EQ(err.size(), 2u) << first.err;
  EXPECT_TRUE(err[0].starts_with("Default memory limit ")) << err[0];
  EXPECT_TRUE(err[1].starts_with("Using memory-bounded indexing with ")) << err[1];
  EXPECT_NE(err[1].find("MB limit (spill dir: " + cache.string() + "/brisq-spill-"),
            std::string::npos)
      << err[1];
  EXPECT_EQ(first.err.find('\r'), std::string::npos);
  EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", hex}));

  Output second = run({"build", "--worktree", repo.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "Index for commit " + hex + " already exists; nothing to build\n");
  EXPECT_EQ(second.out, success_line(file_count(repo), cache / hex));

  // A cache holding only a finished index is reused without touching the lock file.
  auto other = sb.path("other-cache");
  must(platform::make_dirs(other));
  std::filesystem::copy(cache / hex, other / hex);
  Output copied = run({"build", "-w", repo.string(), "-C", other.string()});
  EXPECT_EQ(copied.out, success_line(file_count(repo), other / hex));
  EXPECT_EQ(listing(other), std::set<std::string>{hex});
}

TEST_F(Brisqctl, CommitForms) {
  auto repo = make_repo("repo");
  auto older = sb.git(repo, {"rev-parse", "HEAD"});
  GitSandbox::write(repo / "added.txt", "one more file\n");
  sb.commit(repo);
  std::string upper = older;
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  auto cache = repo / ".git/veltro/brisq";

  Output full = run({"build", "-w", repo.string(), "--commit", older});
  EXPECT_EQ(full.out, success_line(file_count(repo, older), cache / older)) << full.err;
  Output again = run({"build", "-w", repo.string(), "-c", upper});
  EXPECT_EQ(again.err, "Index for commit " + older + " already exists; nothing to build\n");
  EXPECT_EQ(again.out, success_line(file_count(repo, older), cache / older));

  struct Case {
    std::string commit, error;
  };
  const Case cases[] = {
      {older.substr(0, 7), "A hash sized 7 hexadecimal characters is invalid"},
      {older.substr(0, 39) + "x", "Invalid character encountered"},
  };
  for (auto& c : cases) {
    auto fresh = sb.path("fresh-" + c.commit.substr(0, 3));
    Output out = run({"build", "-w", repo.string(), "-c", c.commit, "-C", fresh.string()});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, error_line(c.error));
    EXPECT_EQ(out.err, "");
  }
  // The cache directory is made only once the build has opened the repository.
  auto other = sb.init("other");
  sb.commit(other);
  EXPECT_EQ(run({"build", "-w", other.string(), "-c", "abc"}).out,
            error_line("A hash sized 3 hexadecimal characters is invalid"));
  EXPECT_FALSE(platform::exists(other / ".git/veltro"));

  // A well-formed id that names no commit passes parsing and is looked up once the
  // build's repository is open: before the memory estimate and the spill folder, so
  // standard error stays empty. A tag of a commit stands for the commit.
  auto blob = sb.git(repo, {"rev-parse", "HEAD:added.txt"});
  auto tree = sb.git(repo, {"rev-parse", "HEAD^{tree}"});
  sb.git(repo, {"tag", "-a", "v1", "-m", "first", older});
  auto tag = sb.git(repo, {"rev-parse", "v1"});
  const std::pair<std::string, std::string> lookups[] = {
      {std::string(40, 'e'),
       "object not found - cannot read header for (" + std::string(40, 'e') + ")"},
      {blob, "object " + blob + " is not a commit"},
      {tree, "object " + tree + " is not a commit"},
  };
  for (auto& [id, error] : lookups) {
    for (auto limit : {std::vector<std::string>{}, std::vector<std::string>{"-M", "64"}}) {
      std::vector<std::string> args{"build", "-w", repo.string(), "-c", id};
      args.insert(args.end(), limit.begin(), limit.end());
      Output out = run(args);
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.out, error_line(error));
      EXPECT_EQ(out.err, "");
    }
  }
  EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", older}));
  Output tagged = run({"build", "-w", repo.string(), "-c", tag, "-M", "64"});
  EXPECT_EQ(tagged.out, success_line(file_count(repo, older), cache / tag)) << tagged.err;
}

TEST_F(Brisqctl, Filters) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  const std::pair<std::string, size_t> cases[] = {
      {"no-filter", 5},
      {"hidden-file-filter", 4},
      {"ripgrep-default-filter", 3},  // README.md, main.cpp, helper.py
  };
  for (auto& [filter, count] : cases) {
    auto cache = sb.path("cache-" + filter);
    must(platform::make_dirs(cache));
    Output out = run({"build", "-w", repo.string(), "-C", cache.string(), "--filter", filter});
    EXPECT_EQ(out.out, success_line(count, cache / hex)) << filter << out.err;
  }
}

TEST_F(Brisqctl, MemoryLimitOption) {
  auto repo = make_repo("repo");
  const std::pair<std::string, std::string> cases[] = {
      {"0",
       "Warning: memory limit 0MB is below minimum (64MB), using 64MB instead\n"
       "Using memory-bounded indexing with 64MB limit (spill dir: "},
      {"64", "Using memory-bounded indexing with 64MB limit (spill dir: "},
      {"100", "Using memory-bounded indexing with 100MB limit (spill dir: "},
  };
  for (auto& [limit, start] : cases) {
    auto cache = sb.path("cache-" + limit);
    must(platform::make_dirs(cache));
    Output out = run({"build", "-w", repo.string(), "-C", cache.string(), "-M", limit});
    EXPECT_TRUE(out.err.starts_with(start + cache.string() + "/brisq-spill-")) << out.err;
    EXPECT_EQ(lines(out.err).size(), lines(start).size()) << out.err;
    EXPECT_TRUE(out.out.starts_with("{\"success\":[5,")) << out.out;
  }
}

TEST_F(Brisqctl, WorktreePlaces) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";

  // A subfolder finds the repository for the cache and the commit, but the build
  // opens the worktree itself, which is no repository, before it writes anything.
  Output sub = run({"build", "-w", (repo / "src").string()});
  EXPECT_EQ(sub.out, error_line(fmt::format("\"{}\" does not appear to be a git repository",
                                            (repo / "src").string())));
  EXPECT_FALSE(platform::exists(cache));

  // Linked worktrees share the main repository's cache.
  sb.git(repo, {"worktree", "add", "-q", sb.path("linked").string()});
  Output linked = run({"build", "-w", sb.path("linked").string()});
  EXPECT_EQ(linked.out, success_line(file_count(repo), cache / hex)) << linked.err;
  Output main = run({"build", "-w", repo.string()});
  EXPECT_EQ(main.err, "Index for commit " + hex + " already exists; nothing to build\n");

  // A relative worktree is made canonical, links included.
  std::filesystem::create_directory_symlink(repo, sb.path("link"));
  Output relative = run({"build", "-w", "link/./"}, sb.path(""));
  EXPECT_EQ(relative.out, success_line(file_count(repo), cache / hex));

  auto plain = sb.path("plain");
  must(platform::make_dirs(plain));
  const std::pair<path, std::string> failures[] = {
      {sb.path("missing"), "could not open the worktree " + sb.path("missing").string() +
                               ": No such file or directory (os error 2)"},
      {repo / "README.md/x", "could not open the worktree " + (repo / "README.md/x").string() +
                                 ": Not a directory (os error 20)"},
      {plain, fmt::format("failed to open Git repository: Could not find a git repository in "
                          "'{}' or in any of its parents",
                          plain.string())},
      {sb.init("unborn"), "Branch 'refs/heads/main' does not have any commits"},
  };
  for (auto& [worktree, text] : failures) {
    Output out = run({"build", "-w", worktree.string()});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, error_line(text));
    EXPECT_EQ(out.err, "");
  }

  // A file where the cache folder goes.
  auto blocked = make_repo("blocked");
  GitSandbox::write(blocked / ".git/veltro", "");
  EXPECT_EQ(run({"build", "-w", blocked.string()}).out,
            error_line("Not a directory (os error 20)"));
}

// A given cache folder is never created, so one that is not there is one error naming
// it, before the cache is touched: no lock warning, no spill folder.
TEST_F(Brisqctl, MissingCachePathIsNotCreated) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  GitSandbox::write(sb.path("a-file"), "");
  std::filesystem::create_directory_symlink(sb.path("gone"), sb.path("dangling"));
  const std::pair<path, std::string> cases[] = {
      {sb.path("no/such/cache"), "No such file or directory (os error 2)"},
      {sb.path("dangling"), "No such file or directory (os error 2)"},
      {sb.path("a-file"), "Not a directory (os error 20)"},
      {sb.path("a-file/cache"), "Not a directory (os error 20)"},
  };
  for (auto& [cache, reason] : cases) {
    for (auto commit : {std::vector<std::string>{}, std::vector<std::string>{"-c", hex}}) {
      std::vector<std::string> args{"build", "-w", repo.string(), "-C", cache.string()};
      args.insert(args.end(), commit.begin(), commit.end());
      Output out = run(args);
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.out,
                error_line("could not use the cache folder " + cache.string() + ": " + reason +
                           "; --cache-path must name an existing folder, it is not "
                           "created"));
      EXPECT_EQ(out.err, "");
    }
  }
  EXPECT_FALSE(platform::exists(sb.path("no")));
  EXPECT_FALSE(platform::exists(sb.path("gone")));
  EXPECT_EQ(must(platform::read_file(sb.path("a-file"))), "");
  // A malformed commit is still the error reported first.
  Output bad = run({"build", "-w", repo.string(), "-C", sb.path("none").string(), "-c", "abc"});
  EXPECT_EQ(bad.out, error_line("A hash sized 3 hexadecimal characters is invalid"));
}

TEST_F(Brisqctl, CommandLineEndsBeforeAnyBuild) {
  auto repo = make_repo("repo");
  struct Case {
    std::vector<std::string> args;
    int status;
    bool help_on_stdout;
  };
  const Case cases[] = {
      {{}, 2, false},
      {{"--help"}, 0, true},
      {{"build", "-h"}, 0, true},
      {{"build", "HEAD"}, 2, false},
      {{"build", "-M", "1e3"}, 2, false},
  };
  for (auto& c : cases) {
    Output out = run(c.args, repo);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(!out.out.empty(), c.help_on_stdout) << out.out;
    EXPECT_EQ(out.err.empty(), c.help_on_stdout) << out.err;
    EXPECT_TRUE((c.help_on_stdout ? out.out : out.err).ends_with("\n"));
  }
  EXPECT_FALSE(platform::exists(repo / ".git/veltro"));
}

// The test holds build.lock; the build waits, the test installs the index meanwhile
// (as another process would) and the build reuses it once the lock is released.
TEST_F(Brisqctl, WaitsForTheLockThenReusesTheIndex) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = sb.path("cache");
  auto elsewhere = sb.path("elsewhere");
  must(platform::make_dirs(cache));
  must(platform::make_dirs(elsewhere));

  auto held = must(platform::open_or_create(cache / "build.lock"));
  ASSERT_EQ(must(platform::try_lock_exclusive(held.get())), platform::LockAttempt::acquired);
  auto waiting = start({"build", "-w", repo.string(), "-C", cache.string()}, "waiting");
  ASSERT_TRUE(waiting->wait_for_stderr("Waiting for another brisqctl build on " + cache.string() +
                                       " to finish\n"));

  Output helper = run({"build", "-w", repo.string(), "-C", elsewhere.string()});
  ASSERT_EQ(helper.out, success_line(file_count(repo), elsewhere / hex));
  must(platform::rename(elsewhere / hex, cache / hex));
  held.reset();

  Output out = waiting->finish();
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex));
  auto err = lines(out.err);
  ASSERT_EQ(err.size(), 2u) << out.err;
  EXPECT_TRUE(err[1].starts_with("Index for commit " + hex +
                                 " was built by another process "
                                 "while waiting "))
      << err[1];
  EXPECT_TRUE(err[1].ends_with("; reusing it")) << err[1];
}

TEST_F(Brisqctl, ConcurrentBuildsLeaveOneIndex) {
  auto repo = make_repo("repo");
  for (int i = 0; i < 40; ++i) {
    GitSandbox::write(repo / fmt::format("gen/file{}.txt", i),
                      fmt::format("generated file number {} with some text\n", i));
  }
  sb.commit(repo);
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";

  std::vector<std::unique_ptr<testing::Child>> builds;
  for (int i = 0; i < 8; ++i) {
    builds.push_back(start({"build", "-w", repo.string(), "-M", "64"}, fmt::format("b{}", i)));
  }
  for (auto& build : builds) {
    Output out = build->finish();
    EXPECT_EQ(out.status, 0) << out.err;
    auto result = nlohmann::json::parse(out.out);
    ASSERT_TRUE(result["error"].is_null()) << out.out;
    EXPECT_EQ(result["success"][0], file_count(repo));
    EXPECT_EQ(result["success"][1], (cache / hex).string());
  }
  EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", hex}));
}

TEST_F(Brisqctl, KilledBuildLeavesAUsableCache) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";
  size_t files = file_count(repo);

  auto blob = block_blob(repo, "src/main.cpp");
  auto killed = start({"build", "-w", repo.string(), "-M", "64"}, "killed");
  ASSERT_TRUE(killed->wait_for_stderr("(spill dir: "));
  killed->kill(SIGKILL);
  EXPECT_EQ(killed->finish().status, 128 + SIGKILL);
  // The spill directory stays behind, with the lock file its dead owner held.
  auto left = listing(cache);
  ASSERT_EQ(left.size(), 3u);
  auto spill = *std::ranges::find_if(left, [](auto& n) { return n.starts_with("brisq-spill-"); });
  EXPECT_EQ(left, (std::set<std::string>{"build.lock", spill, spill + ".lock"}));

  // The next build removes it.
  unblock(blob);
  Output out = run({"build", "-w", repo.string(), "-M", "64"});
  EXPECT_EQ(out.out, success_line(files, cache / hex)) << out.err;
  EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", hex}));
}

TEST_F(Brisqctl, RandomKillsLeaveNothingOnceABuildSucceeds) {
  auto repo = make_repo("repo");
  for (int i = 0; i < 300; ++i) {
    GitSandbox::write(repo / fmt::format("gen/{}/file{}.txt", i % 10, i),
                      fmt::format("generated file {} with a few words of text\n", i));
  }
  sb.commit(repo);
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";
  std::mt19937 rng(2026);
  for (int round = 0; round < 25; ++round) {
    auto killed = start({"build", "-w", repo.string(), "-M", "64"}, "killed");
    // The kill lands anywhere from the start to after the end.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300'000));
    killed->kill(SIGKILL);
    killed->finish();
    // An installed index would make the next run reuse it without building.
    (void)platform::remove_all(cache / hex);
  }
  Output out = run({"build", "-w", repo.string(), "-M", "64"});
  EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex)) << out.err;
  EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", hex}));
}

TEST_F(Brisqctl, TerminationSignalsRemoveTheBuildsDirectories) {
  auto repo = make_repo("repo");
  auto cache = repo / ".git/veltro/brisq";
  auto blob = block_blob(repo, "src/main.cpp");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    auto build = start({"build", "-w", repo.string(), "-M", "64"}, "build");
    ASSERT_TRUE(build->wait_for_stderr("(spill dir: "));
    build->kill(signal);
    Output out = build->finish();
    EXPECT_EQ(out.status, 128 + signal);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(listing(cache), std::set<std::string>{"build.lock"}) << signal;
  }
}

// One build waits on a blob while another sweeps the cache: the sweep removes what dead
// builds left and nothing else.
TEST_F(Brisqctl, ASweepRemovesOnlyWhatDeadBuildsLeft) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = repo / ".git/veltro/brisq";
  auto blob = block_blob(repo, "src/main.cpp");
  auto dead = start({"build", "-w", repo.string(), "-M", "64"}, "dead");
  ASSERT_TRUE(dead->wait_for_stderr("(spill dir: "));
  dead->kill(SIGKILL);
  dead->finish();
  auto dead_leftovers = listing(cache);
  ASSERT_EQ(dead_leftovers.size(), 3u);

  // Strangers: a link out of the cache, a directory from before lock files, and a dead
  // build's directory that cannot be removed.
  auto outside = sb.path("outside");
  GitSandbox::write(outside / "keep.txt", "mine\n");
  std::filesystem::create_directory_symlink(outside, cache / "brisq-spill-Linked");
  GitSandbox::write(cache / "brisq-spill-Linked.lock", "");
  GitSandbox::write(cache / "brisq-spill-OldOne/segment_00000000.bin", "old");
  GitSandbox::write(cache / "brisq-spill-Stuck1/segment_00000000.bin", "stuck");
  GitSandbox::write(cache / "brisq-spill-Stuck1.lock", "");
  platform::testing::UndeletableFile undeletable(cache / "brisq-spill-Stuck1/segment_00000000.bin");
  bool stuck = undeletable.blocked();
  const std::string stuck_line = "Warning: could not remove " + cache.string() +
                                 "/brisq-spill-Stuck1 left behind by an ended build (";

  auto live = start({"build", "-w", repo.string(), "-M", "64"}, "live");
  ASSERT_TRUE(live->wait_for_stderr("(spill dir: "));
  auto live_dirs = listing(cache);
  for (auto& name : dead_leftovers) EXPECT_EQ(live_dirs.contains(name), name == "build.lock");

  auto second = start({"build", "-w", repo.string(), "-M", "64"}, "second");
  ASSERT_TRUE(second->wait_for_stderr("Waiting for another brisqctl build on "));
  EXPECT_EQ(listing(cache), live_dirs);

  unblock(blob);
  live->kill(SIGTERM);
  EXPECT_EQ(live->finish().status, 128 + SIGTERM);
  Output out = second->finish();
  EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex)) << out.err;
  if (stuck) {
    EXPECT_TRUE(out.err.starts_with(stuck_line)) << out.err;
  }
  undeletable.release();
  std::set<std::string> strangers{"build.lock", hex, "brisq-spill-Linked",
                                  "brisq-spill-Linked.lock", "brisq-spill-OldOne"};
  if (stuck) strangers.insert({"brisq-spill-Stuck1", "brisq-spill-Stuck1.lock"});
  EXPECT_EQ(listing(cache), strangers);
  EXPECT_EQ(must(platform::read_file(outside / "keep.txt")), "mine\n");
}

// The result line must name a directory that exists, so a path it cannot carry as JSON
// text fails the build before it starts.
TEST_F(Brisqctl, ACachePathThatIsNotUtf8FailsEarly) {
  auto repo = make_repo("repo\xff");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto shown = [](std::string text) { return text.replace(text.find('\xff'), 1, "\uFFFD"); };
  auto odd_cache = sb.path("cache\xff");
  auto good_cache = sb.path("cache");
  must(platform::make_dirs(odd_cache));
  must(platform::make_dirs(good_cache));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, (repo / ".git/veltro/brisq").string()},
      {{"-C", odd_cache.string()}, odd_cache.string()},
  };
  for (auto& [extra, cache] : cases) {
    std::vector<std::string> args{"build", "-w", repo.string(), "-M", "64"};
    args.insert(args.end(), extra.begin(), extra.end());
    Output out = run(args);
    EXPECT_EQ(out.out, error_line("the index cache directory " + shown(cache) +
                                  " is not valid UTF-8; give --cache-path a UTF-8 path"));
    EXPECT_EQ(out.err, "");
  }
  // The worktree's own path may be anything.
  Output out = run({"build", "-w", repo.string(), "-C", good_cache.string(), "-M", "64"});
  EXPECT_EQ(out.out, success_line(file_count(repo), good_cache / hex)) << out.err;
}

TEST_F(Brisqctl, ProgressLinesEscapeControlCharacters) {
  auto repo = make_repo("repo");
  auto cache = sb.path("line\nbreak");
  must(platform::make_dirs(cache));
  Output out = run({"build", "-w", repo.string(), "-C", cache.string(), "-M", "64"});
  auto err = lines(out.err);
  ASSERT_EQ(err.size(), 1u) << out.err;
  EXPECT_TRUE(err[0].starts_with("Using memory-bounded indexing with 64MB limit (spill dir: " +
                                 sb.path("line\\nbreak/brisq-spill-").string()))
      << err[0];
  EXPECT_TRUE(out.out.starts_with("{\"success\":[5,")) << out.out;
}

// Errors that name what went wrong: the repository's owner, the .gitmodules file.
TEST_F(Brisqctl, ErrorsNameTheirCause) {
  auto broken = make_repo("broken");
  GitSandbox::write(broken / ".gitmodules", "[submodule \"lib\"\n\tpath = lib\n");
  auto staged = make_repo("staged");
  GitSandbox::write(staged / ".gitmodules", "[submodule \"lib\"\n\tpath = lib\n");
  sb.commit(staged);
  must(platform::remove_file(staged / ".gitmodules"));
  auto folder = make_repo("folder");
  GitSandbox::write(folder / ".gitmodules/x", "");

  const std::pair<path, std::string> cases[] = {
      {broken, (broken / ".gitmodules").string() + ":1"},
      {staged, "(in .gitmodules:1"},
      {folder,
       "could not read " + (folder / ".gitmodules").string() + ": Is a directory (os error 21)"},
  };
  for (auto& [repo, named] : cases) {
    Output out = run({"build", "-w", repo.string(), "-M", "64"});
    auto error = nlohmann::json::parse(out.out)["error"].get<std::string>();
    EXPECT_NE(error.find(named), std::string::npos) << error;
    EXPECT_EQ(error.find("/proc/"), std::string::npos) << error;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "handing a repository to another user needs root";
  auto owned = make_repo("owned");
  auto hex = sb.git(owned, {"rev-parse", "HEAD"});
  for (auto& entry : std::filesystem::recursive_directory_iterator(owned))
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(owned.c_str(), 65534, 65534), 0);
  const std::string refused = fmt::format(
      "detected dubious ownership in repository at '{}': it is owned by another user; to trust "
      "it, run git config --global --add safe.directory {}",
      owned.string(), owned.string());
  // HEAD is looked up by discovery; a given commit leaves the refusal to the build's open.
  EXPECT_EQ(run({"build", "-w", owned.string()}).out, error_line(refused));
  EXPECT_EQ(run({"build", "-w", owned.string(), "-c", hex, "-M", "64"}).out, error_line(refused));
  // Nothing left there that its owner could not write.
  EXPECT_FALSE(platform::exists(owned / ".git/veltro"));
}

// Under sudo Git opens the invoking user's own repository for root (SUDO_UID names its
// owner). brisqctl then refuses to write its cache there, before any folder, lock or
// sweep, naming the owner and --cache-path; a complete index is only read. The owner
// builds there afterwards as if root had never come.
TEST_F(Brisqctl, RootUnderSudoWritesNothingInItsUsersRepository) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a repository to another user needs root";
  if (!platform::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
  struct Owner {
    uid_t user;
    gid_t group;
    std::string shown;
  };
  std::vector<Owner> owners;
  uid_t nameless = 4242;
  while (::getpwuid(nameless)) ++nameless;
  owners.push_back({nameless, nameless, fmt::format("uid {}", nameless)});
  if (const passwd* nobody = ::getpwnam("nobody")) {
    owners.push_back({nobody->pw_uid, nobody->pw_gid, "user nobody"});
  }
  // The owner reaches its repository, and its own copy of brisqctl, through the test's
  // folder.
  ASSERT_EQ(::chmod(sb.path(".").c_str(), 0711), 0);
  const path owners_brisqctl =
      must(platform::testing::copy_for_other_users(BRISQCTL_PATH, sb.path(".")));

  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.shown);
    auto repo = make_repo("owned-" + std::to_string(owner.user));
    auto first = sb.git(repo, {"rev-parse", "HEAD"});
    size_t first_count = file_count(repo);
    GitSandbox::write(repo / "later.txt", "a later file\n");
    sb.commit(repo);
    auto head = sb.git(repo, {"rev-parse", "HEAD"});
    hand_over(repo, owner.user, owner.group);

    auto env_with = [&](std::map<std::string, std::string> more) {
      more.merge(env());
      return more;
    };
    auto as_root = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {BRISQCTL_PATH, "build", "-w", repo.string(), "-M", "64"});
      return platform::testing::run(
          args,
          {.cwd = {}, .env = env_with({{"SUDO_UID", std::to_string(owner.user)}}), .input = {}});
    };
    const std::string refused = error_line(fmt::format(
        "refusing to write the index cache into another user's repository as root: {} is owned "
        "by {}; run brisqctl as that user, or give --cache-path a folder of root's own",
        repo.string(), owner.shown));

    auto before = owners_under(repo);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-c", head}}) {
      Output out = as_root(extra);
      EXPECT_EQ(out.out, refused) << out.err;
      EXPECT_EQ(out.status, 0);
    }
    EXPECT_FALSE(platform::exists(repo / ".git/veltro"));
    EXPECT_EQ(changes_since(before, repo), std::vector<std::string>{});

    // A folder of root's own is root's choice.
    auto own_cache = sb.path("root-cache-" + std::to_string(owner.user));
    must(platform::make_dirs(own_cache));
    EXPECT_EQ(as_root({"-C", own_cache.string(), "-c", first}).out,
              success_line(first_count, own_cache / first));
    EXPECT_EQ(changes_since(before, repo), std::vector<std::string>{});

    // The owner builds, with nothing of root's in the way and nothing of root's left.
    Output built = platform::testing::run(
        {"setpriv", "--reuid=" + std::to_string(owner.user),
         "--regid=" + std::to_string(owner.group), "--clear-groups", owners_brisqctl.string(),
         "build", "-w", repo.string(), "-c", first, "-M", "64"},
        {.cwd = {}, .env = env(), .input = {}});
    auto cache = repo / ".git/veltro/brisq";
    EXPECT_EQ(built.out, success_line(first_count, cache / first)) << built.err;
    for (auto& [name, owned] : owners_under(repo)) EXPECT_EQ(owned.first, owner.user) << name;

    // A dead build's spill folder, which a sweep would remove.
    GitSandbox::write(cache / "brisq-spill-Dead01/segment_00000000.bin", "dead");
    GitSandbox::write(cache / "brisq-spill-Dead01.lock", "");
    hand_over(cache, owner.user, owner.group);
    before = owners_under(repo);
    Output reused = as_root({"-c", first});
    EXPECT_EQ(reused.out, success_line(first_count, cache / first));
    EXPECT_EQ(reused.err, "Index for commit " + first + " already exists; nothing to build\n");
    EXPECT_EQ(as_root({}).out, refused);
    EXPECT_EQ(changes_since(before, repo), std::vector<std::string>{});
  }
}

// Root's own repository in a folder that another user owns or can rename in: they could
// swap the repository for a folder of theirs between the check and the writes, so the
// default cache is refused, naming that folder and whose it and the repository are, before
// anything is made. In a sticky folder, as /tmp is, they cannot rename root's entries, and
// root builds.
TEST_F(Brisqctl, RootRefusesADefaultCacheWhereAnotherUserCanRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  uid_t other = 4321;
  while (::getpwuid(other)) ++other;
  struct Case {
    const char* what;
    std::function<void(const path& holder)> arrange;
    std::string refusal;  // with {0} for the holding folder; empty: built
  };
  const Case cases[] = {
      {"a folder another user owns",
       [&](const path& holder) { ASSERT_EQ(::lchown(holder.c_str(), other, other), 0); },
       fmt::format("refusing to write the index cache as root: {{0}} is owned by uid {} and the "
                   "repository {{0}}/repo/.git by user root; give --cache-path a folder of root's "
                   "own",
                   other)},
      {"a group-writable folder", [](const path& holder) { ::chmod(holder.c_str(), 0775); },
       "refusing to write the index cache where other users can rename its folders as root: {0} "
       "is writable by its group and not sticky; make it writable by root alone, or give "
       "--cache-path a folder of root's own"},
      {"a sticky folder all users write",
       [](const path& holder) { ::chmod(holder.c_str(), 01777); }, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "holder-" + std::to_string(n++);
    auto repo = make_repo(name + "/repo");
    auto hex = sb.git(repo, {"rev-parse", "HEAD"});
    c.arrange(sb.path(name));
    Output out = run({"build", "-w", repo.string(), "-M", "64"});
    EXPECT_EQ(out.status, 0);
    if (c.refusal.empty()) {
      EXPECT_EQ(out.out, success_line(file_count(repo), repo / ".git/veltro/brisq" / hex))
          << out.err;
      continue;
    }
    EXPECT_EQ(out.out, error_line(fmt::format(fmt::runtime(c.refusal), sb.path(name).string())));
    EXPECT_FALSE(platform::exists(repo / ".git/veltro"));
  }
}

// build.lock planted as a link by whoever can write the cache: the lock is not made where
// it leads (for root that could be /etc/nologin); the build warns and goes on unlocked.
// The same for a given cache and for the default one, for root and for any user.
TEST_F(Brisqctl, NoLockFileIsMadeThroughALink) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  // Only its owner can write there: root, when the test runs as root.
  auto elsewhere = sb.path("owners-only");
  must(platform::make_dirs(elsewhere));
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
  auto given = sb.path("given");
  const std::pair<path, std::vector<std::string>> caches[] = {
      {given, {"-C", given.string()}},
      {repo / ".git/veltro/brisq", {}},
  };
  int n = 0;
  for (const auto& [cache, extra] : caches) {
    SCOPED_TRACE(cache.string());
    must(platform::make_dirs(cache));
    const path target = elsewhere / ("lock-" + std::to_string(n++));
    std::filesystem::create_symlink(target, cache / "build.lock");
    std::vector<std::string> args{"build", "-w", repo.string(), "-c", hex, "-M", "64"};
    args.insert(args.end(), extra.begin(), extra.end());
    Output out = run(args);
    EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex)) << out.err;
    EXPECT_NE(out.err.find(fmt::format("Warning: could not lock the index cache at {} ({}); "
                                       "building without waiting for other builds\n",
                                       cache.string(), platform::os_error_text(ELOOP))),
              std::string::npos)
        << out.err;
    EXPECT_FALSE(platform::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(cache / "build.lock"));
  }
}

// An index whose metadata.json cannot be one (too large, not a regular file, a link) is no
// index: the build replaces it, without a crash, a hang or a read of what it leads to.
TEST_F(Brisqctl, AnIndexWithAnUnusableMetadataFileIsRebuilt) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = sb.path("cache");
  must(platform::make_dirs(cache));
  const std::vector<std::string> build{"build", "-w", repo.string(), "-C", cache.string(),
                                       "-c",    hex,  "-M",          "64"};
  const std::string built = success_line(file_count(repo), cache / hex);
  ASSERT_EQ(run(build).out, built);
  const path metadata = cache / hex / "metadata.json";
  const std::string good = must(platform::read_file(metadata));
  const path elsewhere = sb.path("elsewhere.json");
  must(platform::write_file(elsewhere, good));

  const std::pair<const char*, std::function<void()>> cases[] = {
      // Sparse: read whole it would cost 3 GB of memory.
      {"3 GB sparse", [&] { ASSERT_EQ(::truncate(metadata.c_str(), 3LL << 30), 0); }},
      {"FIFO",
       [&] {
         must(platform::remove_file(metadata));
         ASSERT_EQ(::mkfifo(metadata.c_str(), 0644), 0);
       }},
      {"link to a valid one",
       [&] {
         must(platform::remove_file(metadata));
         std::filesystem::create_symlink(elsewhere, metadata);
       }},
      {"directory",
       [&] {
         must(platform::remove_file(metadata));
         GitSandbox::write(metadata / "inside", good);
       }},
  };
  for (const auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    arrange();
    Output out = run(build);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, built) << out.err;
    EXPECT_EQ(out.err.find("already exists"), std::string::npos) << out.err;
    // Rebuilt: a regular file again, and nothing else left in the cache.
    EXPECT_EQ(platform::read_small_regular_file(metadata, 4096).value_or(""), good);
    EXPECT_EQ(listing(cache), (std::set<std::string>{"build.lock", hex}));
  }
  EXPECT_EQ(must(platform::read_file(elsewhere)), good);
}

// A caller may start the program with standard error closed; the messages must not
// then land in the first file the build opens, build.lock.
TEST_F(Brisqctl, ClosedStandardErrorLeavesTheLockFileEmpty) {
  auto repo = make_repo("repo");
  auto hex = sb.git(repo, {"rev-parse", "HEAD"});
  auto cache = sb.path("cache");
  must(platform::make_dirs(cache));
  Output out = platform::testing::run({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&-", BRISQCTL_PATH,
                                       "build", "-w", repo.string(), "-C", cache.string()},
                                      {.cwd = {}, .env = env(), .input = {}});
  EXPECT_EQ(out.out, success_line(file_count(repo), cache / hex));
  EXPECT_EQ(must(platform::read_file(cache / "build.lock")), "");
}

}  // namespace
}  // namespace brisqctl
