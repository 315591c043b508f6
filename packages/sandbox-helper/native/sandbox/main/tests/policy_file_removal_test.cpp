// The policy file's removal after a run: the entry the launcher read goes, in the folder it
// read it from, and only while it is still that file; root leaves in place a file that
// another user could move.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/unused_user.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;
using std::filesystem::path;

std::string offline_policy(const path& cwd) {
  return R"({"sandbox":{"type":"workspace_readwrite","cwd":")" + cwd.string() + "\"}}";
}

// veltrosandbox --policy `policy` -- sh -c `script`, from `cwd`, its files in `home`.
Output launch(const path& cwd, const path& home, const std::string& policy,
              const std::string& script) {
  return platform::testing::run(
      {VELTROSANDBOX_PATH, "--policy", policy, "--", "sh", "-c", script},
      {.cwd = cwd.string(), .env = {{"HOME", home.string()}}, .input = ""});
}

// The command itself changes the way to the policy file or the file, between the launcher's
// read and its removal.
TEST(PolicyFileRemoval, RemovesTheEntryItReadAndNothingElse) {
  platform::testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "home"));
  struct Case {
    const char* name;
    std::string policy;  // as given on the command line, from `dir`
    std::string script;  // run in `dir`
    std::vector<std::string> removed, kept;
  };
  const Case cases[] = {
      {"nothing changes", "work/policy.json", "echo ran", {"work/policy.json"}, {}},
      {"its folder swapped for a link to another with a file of that name",
       (dir / "work/policy.json").string(),
       "echo ran && mv work moved && ln -s elsewhere work",
       {"moved/policy.json"},
       {"elsewhere/policy.json"}},
      {"a link to the file: read through it, and the link goes",
       "work/link.json",
       "echo ran && test -e work/policy.json",
       {"work/link.json"},
       {"work/policy.json"}},
      {"the file replaced by another of that name",
       "work/policy.json",
       "echo ran && mv work/policy.json work/read.json && echo new >work/policy.json",
       {},
       {"work/policy.json", "work/read.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"work", "moved", "elsewhere"})
      std::filesystem::remove_all(dir / folder);
    ASSERT_TRUE(platform::make_dirs(dir / "work"));
    ASSERT_TRUE(platform::make_dirs(dir / "elsewhere"));
    ASSERT_TRUE(platform::write_file(dir / "work/policy.json", offline_policy(dir.path())));
    ASSERT_TRUE(platform::write_file(dir / "elsewhere/policy.json", "not a policy"));
    std::filesystem::create_symlink("policy.json", dir / "work/link.json");
    Output out = launch(dir.path(), dir / "home", c.policy, c.script);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "ran\n");
    for (const auto& gone : c.removed) EXPECT_FALSE(platform::exists(dir / gone)) << gone;
    for (const auto& kept : c.kept) EXPECT_TRUE(platform::exists(dir / kept)) << kept;
  }
}

// As root, a policy file in a folder another user owns or can rename in, or one its owner
// can move in a sticky folder, is read and left in place; elsewhere it goes as for anyone.
TEST(PolicyFileRemoval, RootLeavesAFileAnotherUserCouldMoveInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const uid_t user = platform::testing::unused_user();
  platform::testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "home"));
  struct Case {
    const char* name;
    mode_t mode;  // of the folder
    bool users_folder, users_file;
    bool removed;
  };
  const Case cases[] = {
      {"the user's folder", 0755, true, true, false},
      {"the user's folder, root's file", 0755, true, false, false},
      {"root's folder others can write", 0777, false, false, false},
      {"root's folder its group can write", 0775, false, false, false},
      {"root's sticky folder, the user's file", 01777, false, true, false},
      {"root's sticky folder, root's file", 01777, false, false, true},
      {"root's folder, root's file", 0755, false, false, true},
      {"root's folder, the user's file", 0755, false, true, true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const path folder = dir / ("folder-" + std::to_string(++made));
    const path policy = folder / "policy.json";
    ASSERT_TRUE(platform::make_dirs(folder));
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.users_folder) {
      ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    }
    ASSERT_TRUE(platform::write_file(policy, offline_policy(dir.path())));
    if (c.users_file) {
      ASSERT_EQ(::chown(policy.c_str(), user, user), 0);
    }
    // Given as the user would give it, from its folder.
    Output out = launch(folder, dir / "home", "policy.json", "echo ran");
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "ran\n");
    EXPECT_EQ(platform::exists(policy), !c.removed);
  }
}

}  // namespace
}  // namespace sandbox
