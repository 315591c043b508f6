#pragma once

// A launcher test run as root beside another user. Root's own home is covered by a folder
// of the test's, in a mount namespace of the test's own (the test runs again in a copy of
// its program there), and the launcher is copied where that user reaches it: the checkout
// may lie in root's home, about to be covered, or in a folder closed to others.
//
//   RootBesideAUser root;
//   if (!root.set_up()) return;  // skipped with its reason, or reported from the copy
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/testing/namespaces.hpp"
#include "platform/testing/program_copy.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/unused_user.hpp"
#include "platform/users.hpp"

namespace sandbox::testing {

class RootBesideAUser {
 public:
  // False when the test is to return at once.
  bool set_up() {
    set_up_here();
    return ready_;
  }

  std::filesystem::path dir;        // the test's folder, which the user may enter
  std::filesystem::path program;    // the launcher's copy in `dir`
  std::filesystem::path root_home;  // `dir`/root-home, mounted over root's home
  std::filesystem::path home;       // root's home, as the password database names it
  uid_t user = 0;                   // an id that no account holds

 private:
  void set_up_here() {
    namespace ns = platform::testing;
    if (::geteuid() != 0) GTEST_SKIP() << "running as root beside another user needs root";
    if (!platform::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    if (!ns::in_namespaces()) {
      ns::report_test_in_namespaces({.network = false, .user_namespace = false});
      return;
    }
    auto root = platform::user_entry(0);
    if (!root || !platform::is_dir(root->home)) GTEST_SKIP() << "root has no home folder here";
    home = root->home;
    dir = *platform::canonical(temp_.path());
    // Copied first: the checkout may lie in root's home.
    auto copied = platform::testing::copy_for_other_users(VELTROSANDBOX_PATH, dir);
    ASSERT_TRUE(copied) << copied.error().full();
    program = *copied;
    root_home = dir / "root-home";
    ASSERT_TRUE(platform::make_dirs(root_home));
    if (auto mounted = ns::mount_over(root_home, home); !mounted) {
      GTEST_SKIP() << "cannot mount over root's home: " << mounted.error().text();
    }
    user = platform::testing::unused_user();
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ready_ = true;
  }

  platform::testing::TempDir temp_;
  bool ready_ = false;
};

}  // namespace sandbox::testing
