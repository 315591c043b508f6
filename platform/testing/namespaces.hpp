#pragma once

// A test that needs a machine set up otherwise (a file mounted over a system file, no
// /proc, a network of nothing but its loopback) runs again in a copy of its test program,
// as root of a user namespace of its own with its own mounts, which `unshare` makes; any
// user can where the kernel allows unprivileged user namespaces. Mounts made there are
// private to the copy and end with it.
//
//   if (!platform::testing::in_namespaces()) {
//     platform::testing::report_test_in_namespaces({.network = false});
//     return;
//   }
//   ... the test's body, in the namespaces ...

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/pipe.hpp"
#include "platform/testing/subprocess.hpp"

namespace platform::testing {

inline constexpr char kInNamespacesVariable[] = "VELTRO_TEST_IN_NAMESPACES";

// True in the copy that run_test_in_namespaces started.
inline bool in_namespaces() {
  return std::getenv(kInNamespacesVariable) != nullptr;
}

struct NamespaceOptions {
  bool network = false;  // a network namespace too: only a loopback, down until brought up
  // No user namespace: the copy keeps the machine's users (it can hand files to another
  // user and run as one). Only root can make the other namespaces so.
  bool user_namespace = true;
  // In the user namespace, the copy stays the user who started it, with the namespace's
  // capabilities kept (it can still mount): what it starts runs as that user, not as a root
  // to whom every file of an unmapped owner looks like another user's.
  bool keep_user = false;
};

struct NamespacedRun {
  enum class Outcome { passed, failed, skipped };
  Outcome outcome = Outcome::failed;
  std::string output;  // the copy's (or unshare's) output: why it failed or was skipped
};

// Runs the one test `test` ("Suite.Name") of this program again in new namespaces.
inline NamespacedRun run_test_in_namespaces(const std::string& test, NamespaceOptions options) {
  std::vector<std::string> argv = {"unshare", "--mount"};
  if (options.user_namespace && options.keep_user) {
    argv.insert(argv.end(), {"--user", "--map-current-user", "--keep-caps"});
  } else if (options.user_namespace) {
    argv.insert(argv.end(), {"--user", "--map-root-user"});
  }
  if (options.network) argv.push_back("--net");
  auto self = current_executable();
  if (!self) return {NamespacedRun::Outcome::failed, self.error().full()};
  argv.push_back(self->string());
  argv.push_back("--gtest_filter=" + test);
  // Its summary is read below: plain, whatever GTEST_COLOR says.
  argv.push_back("--gtest_color=no");
  Output run =
      platform::testing::run(argv, {.cwd = {}, .env = {{kInNamespacesVariable, "1"}}, .input = {}});
  std::string output = run.out + run.err;
  using Outcome = NamespacedRun::Outcome;
  if (run.status == 127 && output.empty()) return {Outcome::skipped, "no unshare program here"};
  if (run.status != 0 && run.err.starts_with("unshare:")) return {Outcome::skipped, output};
  if (run.out.find("[  SKIPPED ] 1 test") != std::string::npos) return {Outcome::skipped, output};
  if (run.status == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos)
    return {Outcome::passed, output};
  return {Outcome::failed, output};
}

// Runs the current test again in new namespaces and reports here what that copy did: its
// skip with the reason, or its failure with its output. The caller then returns.
inline void report_test_in_namespaces(NamespaceOptions options) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto run =
      run_test_in_namespaces(std::string(test->test_suite_name()) + "." + test->name(), options);
  if (run.outcome == NamespacedRun::Outcome::skipped) GTEST_SKIP() << run.output;
  EXPECT_EQ(run.outcome, NamespacedRun::Outcome::passed) << run.output;
}

// Mounts `source` over `target` (both files, or both directories).
inline Status mount_over(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return fail_last_os();
  return {};
}

// Mounts an empty file system over the directory `target`.
inline Status mount_empty_over(const std::filesystem::path& target) {
  if (::mount("none", target.c_str(), "tmpfs", 0, "mode=0755") != 0) return fail_last_os();
  return {};
}

// Takes away what is mounted over `target`.
inline Status unmount(const std::filesystem::path& target) {
  if (::umount2(target.c_str(), MNT_DETACH) != 0) return fail_last_os();
  return {};
}

// Brings the loopback interface up, with 127.0.0.0/8 on it: a new network namespace
// starts with it down.
inline Status bring_loopback_up() {
  Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail_last_os();
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) return fail_last_os();
  request.ifr_flags |= IFF_UP;
  if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) return fail_last_os();
  return {};
}

}  // namespace platform::testing
