/*
 * Runs write_deny_stubs_under against fresh temporary profile folders and inspects the results
 * from outside with std::filesystem, stat and inotify. It checks what the .sbx-denybin folder
 * holds, which names ever appeared in it, and whether a file's inode and time changed. Helpers
 * turn a folder into a name set or a name-to-bytes map, so whole contents compare in one
 * assertion. kind_of describes a path without following links. remove_download_stubs is checked on
 * a folder held directly.
 */
#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// The names in a folder.
std::set<std::string> names_in(const platform::Path& folder) {
  std::set<std::string> names;
  // directory_iterator leaves out "." and "..", so counts taken from this set are of real entries
  // only.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> files_in(const platform::Path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // An entry that cannot be read maps to "?" instead of stopping the walk, so it still shows in
    // the comparison.
    files[entry.path().filename().string()] = platform::read_file(entry.path()).value_or("?");
  }
  return files;
}

TEST(DenyStubs, WritesTheSixStubsExactly) {
  platform::testing::TempDir profile;
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_EQ(folder->path(), profile / ".sbx-denybin");
  const std::string batch = "@echo off\r\nexit /b 1\r\n";
  // Pins the CRLF line ends: "@echo off\r\n" and "exit /b 1\r\n" are 11 bytes each.
  ASSERT_EQ(batch.size(), 22u);
  const std::map<std::string, std::string> expected = {{"ssh.bat", batch},
                                                       {"ssh.cmd", batch},
                                                       {"scp.bat", batch},
                                                       {"scp.cmd", batch},
                                                       {"ssh", "#!/bin/sh\nexit 1\n"},
                                                       {"scp", "#!/bin/sh\nexit 1\n"}};
  // Comparing the whole map also proves that no other file is in the folder.
  EXPECT_EQ(files_in(folder->path()), expected);
  for (const char* shell_stub : {"ssh", "scp"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder->path() / shell_stub).c_str(), &info), 0);
    // Only the shell stubs are checked for owner execute here; the batch stubs' mode is asserted
    // in the next test.
    EXPECT_TRUE(info.st_mode & S_IXUSR) << shell_stub;
  }
}

// What a path is, without following a link: its kind and, for a file or a link, its bytes
// or its target.
std::string kind_of(const platform::Path& path) {
  // symlink_status describes the link itself, so a link to nothing still reports as a link.
  auto status = std::filesystem::symlink_status(path);
  switch (status.type()) {
    case std::filesystem::file_type::regular: {
      bool runs = (status.permissions() & std::filesystem::perms::owner_exec) !=
                  std::filesystem::perms::none;
      // Only owner_exec decides "runnable"; group and other bits do not show in the description.
      return (runs ? "runnable file " : "file ") + platform::read_file(path).value_or("?");
    }
    case std::filesystem::file_type::directory:
      return "folder";
    case std::filesystem::file_type::symlink:
      return "link to " + std::filesystem::read_symlink(path).string();
    case std::filesystem::file_type::fifo:
      return "fifo";
    default:
      return "other";
  }
}

TEST(DenyStubs, MissingStubsAreWrittenBesideWhatIsThere) {
  // Each kind of path holds one stub's name, and is neither replaced nor read (a FIFO's
  // read would wait for a writer that never comes); the other five stubs are written.
  const std::vector<std::pair<std::string, std::function<void(const platform::Path&)>>> kinds = {
      {"file of other bytes", [](const auto& p) { ASSERT_TRUE(platform::write_file(p, "x")); }},
      {"empty file", [](const auto& p) { ASSERT_TRUE(platform::write_file(p, "")); }},
      {"the shell stub without the right to run",
       [](const auto& p) { ASSERT_TRUE(platform::write_file(p, std::string(kShellStub))); }},
      {"folder", [](const auto& p) { ASSERT_TRUE(platform::make_dirs(p)); }},
      {"link to a file",
       [](const auto& p) {
         // The target lies in the profile folder, one level above the stub folder, so it is not
         // counted among the folder's names.
         ASSERT_TRUE(platform::write_file(p.parent_path().parent_path() / "elsewhere", "kept"));
         std::filesystem::create_symlink(p.parent_path().parent_path() / "elsewhere", p);
       }},
      {"link to nothing",
       [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "nowhere", p); }},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  // Each of the 7 kinds is tried under a batch name and a shell name, 14 runs, each in a fresh
  // profile.
  for (const auto& [kind, make] : kinds) {
    for (const char* taken : {"ssh.bat", "scp"}) {
      SCOPED_TRACE(kind + " as " + taken);
      platform::testing::TempDir profile;
      platform::Path folder = profile / ".sbx-denybin";
      ASSERT_TRUE(platform::make_dirs(folder));
      make(folder / taken);
      // Recorded before the write, so the later equality proves the path unchanged rather than
      // merely present.
      const std::string before = kind_of(folder / taken);
      auto written = write_deny_stubs_under(profile.path());
      ASSERT_TRUE(written) << written.error().full();
      EXPECT_EQ(kind_of(folder / taken), before);
      for (const char* name : {"ssh.bat", "ssh.cmd", "scp.bat", "scp.cmd"}) {
        if (name != std::string_view(taken)) {
          // The bare "file " prefix requires the batch stubs to lack owner execute, unlike the
          // shell stubs below.
          EXPECT_EQ(kind_of(folder / name), "file " + std::string(kBatchStub)) << name;
        }
      }
      for (const char* name : {"ssh", "scp"}) {
        if (name != std::string_view(taken)) {
          EXPECT_EQ(kind_of(folder / name), "runnable file " + std::string(kShellStub)) << name;
        }
      }
      // Six names: the taken one plus the five stubs written beside it.
      EXPECT_EQ(names_in(folder).size(), 6u);  // nothing else: no temporary
      // Only the "link to a file" kind makes "elsewhere", hence the existence check.
      if (platform::exists(profile / "elsewhere")) {
        EXPECT_EQ(platform::read_file(profile / "elsewhere").value_or(""), "kept");
      }
      EXPECT_FALSE(platform::exists(folder / "nowhere"));
    }
  }
}

TEST(DenyStubs, NoOtherNameEverAppearsInTheFolder) {
  // Every name the folder gains while the stubs are written, as the kernel reports it: a
  // stub made under a temporary name and renamed would show that name, and a run killed in
  // between would leave it.
  platform::testing::TempDir profile;
  platform::Path folder = profile / ".sbx-denybin";
  ASSERT_TRUE(platform::make_dirs(folder));
  // Non-blocking, so the read loop below ends once the queued events are drained instead of
  // waiting.
  platform::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  // IN_CREATE catches a file made in place and IN_MOVED_TO a rename into the folder, so either way
  // of writing a stub is reported.
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_TRUE(write_deny_stubs_under(profile.path()));

  std::set<std::string> names;
  // The kernel pads each name so that the next event starts aligned; aligning the buffer keeps
  // every cast below aligned too.
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      // Only events that carry a name are collected; an event with len 0 names no entry.
      if (event->len > 0) names.insert(event->name);
      // Each record is the fixed header plus len bytes of padded name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"ssh.bat", "ssh.cmd", "scp.bat", "scp.cmd", "ssh", "scp"}));
}

TEST(DenyStubs, TemporariesLeftByAKilledRunAreRemoved) {
  platform::testing::TempDir profile;
  platform::Path folder = profile / ".sbx-denybin";
  ASSERT_TRUE(platform::make_dirs(folder));
  // Names that must go begin with a dot, then a stub name, 16 lowercase hex digits and ".tmp".
  // Each kept name differs in one point: upper-case hex, 15 digits, a name that is no stub, no
  // leading dot or no ".tmp".
  const std::map<std::string, bool> names = {
      {".ssh.bat.0123456789abcdef.tmp", false},
      {".scp.0000000000000000.tmp", false},
      {".ssh.cmd.0123456789abcdef.tmp", false},
      {".ssh.bat.0123456789ABCDEF.tmp", true},  // not a name a run made
      {".ssh.bat.0123456789abcde.tmp", true},
      {".curl.bat.0123456789abcdef.tmp", true},
      {"ssh.bat.0123456789abcdef.tmp", true},
      {".ssh.bat.0123456789abcdef", true},
  };
  // All are written first; the map's flag is only read in the check after the run.
  for (const auto& [name, stays] : names) ASSERT_TRUE(platform::write_file(folder / name, "x"));
  ASSERT_TRUE(write_deny_stubs_under(profile.path()));
  for (const auto& [name, stays] : names) EXPECT_EQ(platform::exists(folder / name), stays) << name;
}

TEST(DenyStubs, StubsAlreadyInPlaceAreNotWrittenAgain) {
  platform::testing::TempDir profile;
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_TRUE(folder) << folder.error().full();
  // A rewrite goes through a new file renamed into place: a new inode, a new time.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::map<std::string, ino_t> inodes;
  for (const auto& [name, bytes] : files_in(folder->path())) {
    std::filesystem::last_write_time(folder->path() / name, long_ago);
    struct stat info {};
    ASSERT_EQ(::stat((folder->path() / name).c_str(), &info), 0);
    // Backdating comes first, so the inode recorded is the one that must still be there
    // afterwards.
    inodes[name] = info.st_ino;
  }
  ASSERT_TRUE(write_deny_stubs_under(profile.path()));
  for (const auto& [name, inode] : inodes) {
    struct stat info {};
    ASSERT_EQ(::stat((folder->path() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode) << name;
    EXPECT_EQ(std::filesystem::last_write_time(folder->path() / name), long_ago) << name;
  }
}

TEST(DenyStubs, FolderThatCannotBeMadeIsTheSystemError) {
  platform::testing::TempDir profile;
  // A regular file under the folder's name makes it impossible to make the folder.
  ASSERT_TRUE(platform::write_file(profile / ".sbx-denybin", "a file"));
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().os_code(), 0);
  // The error text is exactly the system's message for its code, with no wording added.
  EXPECT_EQ(folder.error().text(), platform::os_error_text(folder.error().os_code()));
}

TEST(DenyStubs, DownloadStubsAreRemoved) {
  platform::testing::TempDir folder;
  for (const char* name : {"curl.bat", "curl.cmd", "wget.bat", "wget.cmd", "curl", "ssh.bat"}) {
    ASSERT_TRUE(platform::write_file(folder / name, "x"));
  }
  // Held directly through platform::open_dir, with no stubs written, so only remove_download_stubs
  // acts on it.
  LauncherFolder held(*platform::open_dir(folder.path()), folder.path());
  remove_download_stubs(held);
  remove_download_stubs(held);  // nothing left to remove: fine
  // Only the curl and wget batch files go: the bare "curl" and the ssh stub stay as they were.
  EXPECT_EQ(files_in(folder.path()),
            (std::map<std::string, std::string>{{"curl", "x"}, {"ssh.bat", "x"}}));
}

}  // namespace
}  // namespace sandbox
