// veltrosandbox on a machine without /proc (a chroot, a minimal container, a build sandbox):
// an empty file system mounted over /proc in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/files.hpp"
#include "platform/testing/namespaces.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

namespace testing = platform::testing;

// A sanitized launcher's runtime reads its options and stops threads for its leak check
// through /proc: without it, it writes lines of its own and fails the launcher's exit,
// whatever the command did.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The stubs are written whole where the unnamed file cannot be linked by its /proc name,
// and the command runs offline behind them.
TEST(WithoutProc, AnOfflineRunWritesEveryStubAndRunsTheCommand) {
  if (!testing::in_namespaces()) {
    auto run = testing::run_test_in_namespaces(current_test_name(), {.network = false});
    if (run.outcome == testing::NamespacedRun::Outcome::skipped) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.outcome, testing::NamespacedRun::Outcome::passed) << run.output;
    return;
  }
  if (auto emptied = testing::mount_empty_over("/proc"); !emptied)
    GTEST_SKIP() << "cannot mount over /proc: " << emptied.error().text();
  struct Restore {  // the sanitizers' leak check in this program reads /proc at its exit
    ~Restore() { (void)testing::unmount("/proc"); }
  } restore;
  ASSERT_FALSE(platform::exists("/proc/self"));

  testing::TempDir home;
  ASSERT_TRUE(platform::write_file(home / "policy.json",
                                   R"({"sandbox":{"type":"workspace_readwrite","cwd":"."}})"));
  testing::Output out = testing::run(
      {VELTROSANDBOX_PATH, "--policy", (home / "policy.json").string(), "--", "/bin/sh", "-c",
       "printf '[%s]' \"$NPM_CONFIG_OFFLINE\"; command -v ssh; ssh host; echo \"ssh=$?\"; exit 3"},
      {.cwd = home.path().string(), .env = {{"HOME", home.path().string()}}, .input = ""});
  const auto folder = home / ".sbx-denybin";
  EXPECT_EQ(out.out, "[true]" + (folder / "ssh").string() + "\nssh=1\n");
  if (kSanitized) {
    EXPECT_EQ(out.err.find("ERROR: AddressSanitizer"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("runtime error:"), std::string::npos) << out.err;
  } else {
    EXPECT_EQ(out.status, 3) << out.err;
    EXPECT_EQ(out.err, "");
  }

  const std::string batch = "@echo off\r\nexit /b 1\r\n";
  const std::string shell = "#!/bin/sh\nexit 1\n";
  const std::map<std::string, std::string> expected = {{"ssh.bat", batch}, {"ssh.cmd", batch},
                                                       {"scp.bat", batch}, {"scp.cmd", batch},
                                                       {"ssh", shell},     {"scp", shell}};
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = platform::read_file(entry.path()).value_or("?");
  }
  EXPECT_EQ(files, expected);
  for (const char* runnable : {"ssh", "scp"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / runnable).c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << runnable;
  }
}

}  // namespace
}  // namespace sandbox
