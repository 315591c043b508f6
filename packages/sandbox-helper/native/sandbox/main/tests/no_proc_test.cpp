// veltrosandbox on a machine without /proc (a chroot, a minimal container, a build sandbox):
// an empty file system mounted over /proc in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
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

// Each test runs again in user and mount namespaces of its own with an empty file system
// over /proc, as the user who runs the tests; the run that started it reports that copy's
// outcome and checks nothing else.
class WithoutProc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::in_namespaces()) {
      testing::report_test_in_namespaces({.network = false, .keep_user = true});
      return;
    }
    if (auto emptied = testing::mount_empty_over("/proc"); !emptied)
      GTEST_SKIP() << "cannot mount over /proc: " << emptied.error().text();
    emptied_ = true;
    ASSERT_FALSE(platform::exists("/proc/self"));
  }
  // The sanitizers' leak check in this program reads /proc at its exit.
  void TearDown() override {
    if (emptied_) (void)testing::unmount("/proc");
  }
  bool emptied_ = false;
};

// The stubs are written whole where the unnamed file cannot be linked by its /proc name,
// and the command runs offline behind them.
TEST_F(WithoutProc, AnOfflineRunWritesEveryStubAndRunsTheCommand) {
  if (!emptied_) return;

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

// A filtering run starts its proxy from the launcher's own program, found without /proc by
// the name it was started by; curl reaches an allowed origin through it.
TEST_F(WithoutProc, AFilteringRunReachesAnOriginThroughTheProxy) {
  if (!emptied_) return;

  testing::TempDir home;
  sandbox::testing::ScriptedServer origin(sandbox::testing::http_origin("through the proxy"));
  ASSERT_TRUE(platform::write_file(
      home / "policy.json",
      R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"allow":["127.0.0.1"]}})"));
  testing::Output out = testing::run(
      {VELTROSANDBOX_PATH, "--policy", (home / "policy.json").string(), "--", "curl", "-sS",
       "--noproxy", "", "http://127.0.0.1:" + std::to_string(origin.port()) + "/"},
      {.cwd = home.path().string(), .env = {{"HOME", home.path().string()}}, .input = ""});
  EXPECT_EQ(out.out, "through the proxy") << out.err;
  EXPECT_EQ(out.err.find("Failed to start network proxy"), std::string::npos) << out.err;
  if (!kSanitized) {
    EXPECT_EQ(out.status, 0) << out.err;
  }
}

}  // namespace
}  // namespace sandbox
