#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// Every file of a folder with its bytes.
std::map<std::string, std::string> files_in(const platform::Path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = platform::read_file(entry.path()).value_or("?");
  }
  return files;
}

TEST(DenyStubs, WritesTheSixStubsExactly) {
  platform::testing::TempDir profile;
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_EQ(*folder, profile / ".sbx-denybin");
  const std::string batch = "@echo off\r\nexit /b 1\r\n";
  ASSERT_EQ(batch.size(), 22u);
  const std::map<std::string, std::string> expected = {{"ssh.bat", batch},
                                                       {"ssh.cmd", batch},
                                                       {"scp.bat", batch},
                                                       {"scp.cmd", batch},
                                                       {"ssh", "#!/bin/sh\nexit 1\n"},
                                                       {"scp", "#!/bin/sh\nexit 1\n"}};
  EXPECT_EQ(files_in(*folder), expected);
  for (const char* shell_stub : {"ssh", "scp"}) {
    struct stat info {};
    ASSERT_EQ(::stat((*folder / shell_stub).c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << shell_stub;
  }
}

TEST(DenyStubs, WhatIsNotTheStubIsReplacedAndFoldersStay) {
  platform::testing::TempDir profile;
  platform::Path folder = profile / ".sbx-denybin";
  ASSERT_TRUE(platform::make_dirs(folder / "scp.cmd"));  // a folder is left as it is
  ASSERT_TRUE(platform::write_file(folder / "ssh.bat", "mine"));
  ASSERT_TRUE(platform::write_file(folder / "ssh.cmd", std::string(kBatchStub) + "x"));
  // The stub's bytes without the right to run: a search would pass it by.
  ASSERT_TRUE(platform::write_file(folder / "ssh", std::string(kShellStub)));
  ASSERT_EQ(::chmod((folder / "ssh").c_str(), 0644), 0);
  // A link is replaced, not written through.
  ASSERT_TRUE(platform::write_file(profile / "elsewhere", "kept"));
  std::filesystem::create_symlink(profile / "elsewhere", folder / "scp");

  ASSERT_TRUE(write_deny_stubs_under(profile.path()));
  auto files = files_in(folder);
  EXPECT_TRUE(platform::is_dir(folder / "scp.cmd"));
  files.erase("scp.cmd");
  const std::string batch(kBatchStub), shell(kShellStub);
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"ssh.bat", batch},
                                                       {"ssh.cmd", batch},
                                                       {"scp.bat", batch},
                                                       {"ssh", shell},
                                                       {"scp", shell}}));  // no temporary left
  EXPECT_EQ(platform::read_file(profile / "elsewhere").value_or(""), "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "scp"));
  for (const char* shell_stub : {"ssh", "scp"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / shell_stub).c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << shell_stub;
  }
}

TEST(DenyStubs, StubsAlreadyInPlaceAreNotWrittenAgain) {
  platform::testing::TempDir profile;
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_TRUE(folder) << folder.error().full();
  // A rewrite goes through a new file renamed into place: a new inode, a new time.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::map<std::string, ino_t> inodes;
  for (const auto& [name, bytes] : files_in(*folder)) {
    std::filesystem::last_write_time(*folder / name, long_ago);
    struct stat info {};
    ASSERT_EQ(::stat((*folder / name).c_str(), &info), 0);
    inodes[name] = info.st_ino;
  }
  ASSERT_TRUE(write_deny_stubs_under(profile.path()));
  for (const auto& [name, inode] : inodes) {
    struct stat info {};
    ASSERT_EQ(::stat((*folder / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode) << name;
    EXPECT_EQ(std::filesystem::last_write_time(*folder / name), long_ago) << name;
  }
}

TEST(DenyStubs, FolderThatCannotBeMadeIsTheSystemError) {
  platform::testing::TempDir profile;
  ASSERT_TRUE(platform::write_file(profile / ".sbx-denybin", "a file"));
  auto folder = write_deny_stubs_under(profile.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().os_code(), 0);
  EXPECT_EQ(folder.error().text(), platform::os_error_text(folder.error().os_code()));
}

TEST(DenyStubs, DownloadStubsAreRemoved) {
  platform::testing::TempDir folder;
  for (const char* name : {"curl.bat", "curl.cmd", "wget.bat", "wget.cmd", "curl", "ssh.bat"}) {
    ASSERT_TRUE(platform::write_file(folder / name, "x"));
  }
  remove_download_stubs(folder.path());
  remove_download_stubs(folder.path());  // nothing left to remove: fine
  EXPECT_EQ(files_in(folder.path()),
            (std::map<std::string, std::string>{{"curl", "x"}, {"ssh.bat", "x"}}));
}

}  // namespace
}  // namespace sandbox
