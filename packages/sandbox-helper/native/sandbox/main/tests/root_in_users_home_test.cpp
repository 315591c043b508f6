// Root run with a user's HOME (as `sudo -E` keeps it): the launcher keeps its command log
// and stubs in root's own home, and a decision log in the user's folders is not opened,
// so nothing of root's lands there and the user's own later runs keep both logs. A policy
// file in the user's checkout stays where it is, and one line says where root's log went
// and that the policy file stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/testing/root_beside_a_user.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"
#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;
using std::filesystem::path;

// Every entry under `top` (and `top` itself) with its owner, links not followed.
std::map<std::string, uid_t> owners_under(const path& top) {
  std::map<std::string, uid_t> owners;
  auto note = [&](const path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    owners[p.string()] = info.st_uid;
  };
  note(top);
  for (auto& entry : std::filesystem::recursive_directory_iterator(top)) note(entry.path());
  return owners;
}

std::string policy(const path& cwd, const path& log, bool filtering) {
  return R"({"sandbox":{"type":"workspace_readwrite","cwd":")" + cwd.string() +
         R"(","networkAccess":)" + std::string(filtering ? "true" : "false") +
         R"(},"networkPolicy":{"default":"allow","logging":{"decisionLogPath":")" + log.string() +
         "\"}}}";
}

TEST(RootInAUsersHome, WritesNothingThereAndTheUsersLogsGoOn) {
  // The launcher the user runs starts its proxy from its own path, which the user reaches.
  testing::RootBesideAUser root;
  if (!root.set_up()) return;
  const path& dir = root.dir;
  const uid_t user = root.user;

  // A user without a name, who reaches its home through the test's folder.
  const path home = dir / "home";
  ASSERT_TRUE(platform::make_dirs(home));
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  // A link of the user's to a folder of root's, and one of root's into the user's home:
  // neither is a way for root into a folder of its own.
  const path reached = dir / "reached";
  ASSERT_TRUE(platform::make_dirs(reached));
  const path users_link = dir / "users-link";
  ASSERT_EQ(::symlink(reached.c_str(), users_link.c_str()), 0);
  ASSERT_EQ(::lchown(users_link.c_str(), user, user), 0);
  const path roots_link = dir / "roots-link";
  ASSERT_EQ(::symlink(home.c_str(), roots_link.c_str()), 0);

  // The user's checkout, where the user keeps a policy file of its own.
  const path checkout = dir / "checkout";
  ASSERT_TRUE(platform::make_dirs(checkout));
  ASSERT_EQ(::chown(checkout.c_str(), user, user), 0);

  const std::vector<std::string> command = {"--", "sh", "-c", "echo ran"};
  // The offline run's policy file is the user's, in its checkout; the filtering one root's.
  auto policy_file_of = [&](bool filtering) {
    return filtering ? dir / "filtering.json" : checkout / "offline.json";
  };
  auto launch = [&](const path& run_home, const path& log, bool filtering,
                    std::vector<std::string> as) {
    const path policy_file = policy_file_of(filtering);
    EXPECT_TRUE(platform::write_file(policy_file, policy(dir, log, filtering)));
    if (!filtering) {
      EXPECT_EQ(::chown(policy_file.c_str(), user, user), 0);
    }
    as.insert(as.end(), {root.program.string(), "--policy", policy_file.string()});
    as.insert(as.end(), command.begin(), command.end());
    return platform::testing::run(as, {.cwd = dir.string(),
                                       .env = {{"HOME", run_home.string()}, {"SBX_DEBUG", "1"}},
                                       .input = ""});
  };

  // A folder of root's where everyone can rename what lies in it is as good as theirs.
  const path shared = dir / "shared";
  ASSERT_TRUE(platform::make_dirs(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);

  const auto home_before = owners_under(home);
  const auto reached_before = owners_under(reached);
  const std::string owned_err =
      "another user owns it or a folder on its way, and root writes nothing there";
  const std::string renamable_err =
      "other users can rename what lies in a folder on its way, and root writes nothing there";
  int runs = 0;
  for (const auto& [run_home, err] : {std::pair{home, owned_err},
                                      {users_link, owned_err},
                                      {roots_link, owned_err},
                                      {shared, renamable_err}}) {
    for (bool filtering : {false, true}) {
      SCOPED_TRACE(run_home.string() + (filtering ? " filtering" : " offline"));
      const path log = run_home / "decisions.jsonl";
      Output out = launch(run_home, log, filtering, {});
      ++runs;
      EXPECT_EQ(out.status, 0) << out.err;
      EXPECT_EQ(out.out, "ran\n");
      EXPECT_NE(out.err.find("sandbox: network decision log unavailable (label=decisions.jsonl, "
                             "hash=" +
                             sha256_hex(log.string()) + ", err=" + err + ")\n"),
                std::string::npos)
          << out.err;
      // Where root's command log went, and why the user's policy file stays.
      std::string note = "sandbox: as root, the command log is " +
                         (root.home / ".veltro-sandbox/command.log").string() +
                         " (root's own home in place of " + run_home.string() +
                         ", where root writes nothing)";
      if (!filtering) {
        note += ", and the policy file " + policy_file_of(filtering).string() +
                " is left in place (another user owns its folder)";
      }
      EXPECT_NE(out.err.find("\n" + note + "\n"), std::string::npos) << out.err;
      EXPECT_EQ(owners_under(home), home_before);
      EXPECT_EQ(owners_under(reached), reached_before);
      EXPECT_TRUE(std::filesystem::is_empty(shared));
    }
  }
  // What root gets instead, in its own home: the lines of an offline run and a filtering
  // one, for each HOME.
  const std::string two_runs =
      "START: sh -c echo ran\nSUCCESS: sh -c echo ran\nSTART: sh -c echo ran\nDEBUG: sandbox: "
      "note - on Windows, network filtering is via proxy env vars only (no kernel egress "
      "block)\nSUCCESS: sh -c echo ran\n";
  std::string expected_log;
  for (int run = 0; run < runs; run += 2) expected_log += two_runs;
  EXPECT_EQ(platform::read_file(dir / "root-home/.veltro-sandbox/command.log").value_or(""),
            expected_log);
  EXPECT_TRUE(platform::exists(dir / "root-home/.sbx-denybin/ssh"));

  // The user's own runs keep both logs, in its home.
  const std::vector<std::string> as_user = {"setpriv", "--reuid=" + std::to_string(user),
                                            "--regid=" + std::to_string(user), "--clear-groups"};
  for (bool filtering : {false, true}) {
    Output out = launch(home, home / "decisions.jsonl", filtering, as_user);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "ran\n");
    EXPECT_EQ(out.err.find("as root"), std::string::npos) << out.err;
  }
  std::string decisions = platform::read_file(home / "decisions.jsonl").value_or("");
  EXPECT_NE(decisions.find("\"message\":\"network policy provided while sandbox "
                           "network_access=false\""),
            std::string::npos)
      << decisions;
  EXPECT_NE(decisions.find("\"message\":\"network proxy started"), std::string::npos) << decisions;
  EXPECT_EQ(platform::read_file(home / ".veltro-sandbox/command.log").value_or(""), two_runs);
  for (auto& [name, owner] : owners_under(home)) EXPECT_EQ(owner, user) << name;
}

}  // namespace
}  // namespace sandbox
