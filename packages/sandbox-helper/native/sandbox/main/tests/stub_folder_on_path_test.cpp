// The deny stubs' folder goes first on the command's PATH as its own bytes, and only where
// that text names it and reaches the stubs: a ":" splits it into entries that name other
// folders (a relative one looked up from the command's working folder), bytes that are not
// UTF-8 would reach the command as U+FFFD, naming another folder, and a path too long for
// the system finds nothing. Root then keeps its stubs in its own home, so another user's
// folder of that other name never serves root's command; another user gets a clear error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/testing/root_beside_a_user.hpp"
#include "platform/files.hpp"
#include "platform/testing/program_copy.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/unused_user.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;
using std::filesystem::path;

std::string offline_policy(const path& cwd) {
  return R"({"sandbox":{"type":"workspace_readwrite","cwd":")" + cwd.string() +
         R"(","networkAccess":false}})";
}

std::vector<std::string> as_user(uid_t user) {
  return {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
          "--clear-groups"};
}

TEST(StubFolderOnPath, RootNeverRunsAnotherUsersProgramThroughATextNamingHerFolder) {
  testing::RootBesideAUser root;
  if (!root.set_up()) return;
  const path& dir = root.dir;
  const uid_t user = root.user;
  const path roots = dir / "roots";  // only root writes here
  ASSERT_TRUE(platform::make_dirs(roots));
  const path sticky = dir / "sticky";  // everyone's, as /tmp
  ASSERT_TRUE(platform::make_dirs(sticky));
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const path hers = dir / "hers";
  ASSERT_TRUE(platform::make_dirs(hers));
  ASSERT_EQ(::chown(hers.c_str(), user, user), 0);
  // What her git leaves behind, should root ever run it.
  const path ran = dir / "her-git-ran";

  // A HOME of 4080 bytes: its stub folder's path is 4093 bytes long, and ".../ssh" in it
  // longer than the 4095 the system looks up. Each component is short, so root's walk
  // makes it all the same.
  constexpr size_t kLongHome = 4080;
  std::string long_home = roots.string();
  while (kLongHome - long_home.size() > 256) long_home += "/" + std::string(200, 'l');
  long_home += "/" + std::string(kLongHome - 1 - long_home.size(), 'l');

  struct Case {
    std::string home;
    path cwd;        // the command's working folder
    path her_stubs;  // where she makes a stub folder of hers first, with her git in it
  };
  const Case cases[] = {
      // PATH reads "…/proj" and "2/.sbx-denybin", the second from the working folder, hers.
      {(roots / "proj:2").string(), hers, hers / "2/.sbx-denybin"},
      // PATH would read "h" U+FFFD, a name she made first.
      {(sticky / "h\xff").string(), dir, sticky / "h\xef\xbf\xbd/.sbx-denybin"},
      // The stub folder's path is 4093 bytes long: its stubs are beyond reach by path.
      {long_home, dir, ""},
  };
  const std::string her_git = "#!/bin/sh\ntouch " + ran.string() + "\necho hers\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.substr(0, 80));
    for (const path& folder : {root.root_home, sticky}) {
      for (auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path());
      }
    }
    std::filesystem::remove(ran);
    if (!c.her_stubs.empty()) {
      std::vector<std::string> make = as_user(user);
      make.insert(
          make.end(),
          {"sh", "-ec", "mkdir -p \"$1\"; printf %s \"$2\" >\"$1/git\"; chmod 755 \"$1/git\"", "sh",
           c.her_stubs.string(), her_git});
      Output made = platform::testing::run(make, {.cwd = dir.string(), .env = {}, .input = ""});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const path policy = dir / "policy.json";
    ASSERT_TRUE(platform::write_file(policy, offline_policy(c.cwd)));
    Output out = platform::testing::run({root.program.string(), "--policy", policy.string(), "--",
                                         "sh", "-c", "git --version; command -v ssh"},
                                        // Git reads no file under a HOME too long to look up.
                                        {.cwd = dir.string(),
                                         .env = {{"HOME", c.home},
                                                 {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                 {"GIT_CONFIG_NOSYSTEM", "1"}},
                                         .input = ""});

    // Root's command runs, with the real git, and its stubs from root's own home apply.
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out.starts_with("git version ")) << out.out << out.err;
    EXPECT_TRUE(out.out.ends_with("\n" + (root.home / ".sbx-denybin/ssh").string() + "\n"))
        << out.out;
    EXPECT_FALSE(platform::exists(ran));
  }
}

// A user whose HOME gives a stub folder that PATH cannot name as itself is told so, and
// nothing runs: stubs that silently do not apply would let the command reach the network.
TEST(StubFolderOnPath, AUsersOwnHomeThatPathCannotNameIsAClearError) {
  const bool root = ::geteuid() == 0;
  if (root && !platform::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "setpriv (util-linux) is missing";
  }
  platform::testing::TempDir temp;
  const path dir = *platform::canonical(temp.path());
  // Root plays a user the test makes: root itself would take its own home in their place.
  std::vector<std::string> argv;
  path program = VELTROSANDBOX_PATH;
  const uid_t user = root ? platform::testing::unused_user() : ::geteuid();
  if (root) {
    auto copied = platform::testing::copy_for_other_users(VELTROSANDBOX_PATH, dir);
    ASSERT_TRUE(copied) << copied.error().full();
    program = *copied;
    argv = as_user(user);
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  }
  const path homes = dir / "homes";
  ASSERT_TRUE(platform::make_dirs(homes));
  ASSERT_EQ(::chown(homes.c_str(), user, user), 0);
  const path policy = homes / "policy.json";
  ASSERT_TRUE(platform::write_file(policy, offline_policy(homes)));
  ASSERT_EQ(::chown(policy.c_str(), user, user), 0);
  const path marker = homes / "ran";
  argv.insert(argv.end(),
              {program.string(), "--policy", policy.string(), "--", "touch", marker.string()});

  struct Case {
    std::string home;
    std::string shown;  // the stub folder as the message shows it
    std::string why;
  };
  const Case cases[] = {
      {(homes / "a:b").string(), (homes / "a:b/.sbx-denybin").string(), "it holds \":\""},
      {(homes / "h\xff").string(), (homes / "h\xef\xbf\xbd/.sbx-denybin").string(),
       "it is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Output out = platform::testing::run(
        argv, {.cwd = homes.string(), .env = {{"HOME", c.home}, {"SBX_DEBUG", "1"}}, .input = ""});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "Error: Failed to apply sandbox: the deny stubs' folder " + c.shown +
                           " cannot be put on PATH as itself: " + c.why + "\n");
    EXPECT_FALSE(platform::exists(marker));
  }
}

}  // namespace
}  // namespace sandbox
