#include "platform/dir_at.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

using platform::testing::must;

// A link in the held folder is never followed, whichever call meets it, and nothing is made
// where it leads.
TEST(DirAt, NoCallFollowsALink) {
  testing::TempDir tmp;
  ASSERT_TRUE(make_dirs(tmp.path() / "held"));
  ASSERT_TRUE(make_dirs(tmp.path() / "elsewhere"));
  std::filesystem::create_symlink(tmp.path() / "elsewhere", tmp.path() / "held/dir");
  std::filesystem::create_symlink(tmp.path() / "elsewhere/file", tmp.path() / "held/file");
  Fd held = must(open_dir(tmp.path() / "held"));

  EXPECT_FALSE(open_dir_at(held.get(), "dir"));
  EXPECT_FALSE(make_dir_at(held.get(), "dir", 0755));
  EXPECT_EQ(create_new_at(held.get(), "file", 0600).error().os_code(), EEXIST);
  EXPECT_EQ(open_append_at(held.get(), "file", 0600).error().os_code(), ELOOP);
  EXPECT_EQ(make_or_open_append_at(held.get(), "file", 0600).error().os_code(), ELOOP);
  EXPECT_EQ(open_read_at(held.get(), "file").error().os_code(), ELOOP);
  EXPECT_TRUE(must(status_at(held.get(), "file")).is_link());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));

  // The link itself goes, not what it names.
  ASSERT_TRUE(remove_file_at(held.get(), "dir"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "elsewhere"));
}

// A folder made or found, files made, appended, renamed, listed and removed, all relative to
// the descriptors held; an O_PATH descriptor (as the judged walk holds) serves as well.
TEST(DirAt, MakesOpensAndRemovesBelowTheHeldFolder) {
  testing::TempDir tmp;
  Fd top = must(open_dir(tmp.path()));
  MadeDir first = must(make_dir_at(top.get(), "sub", 0700));
  EXPECT_TRUE(first.made);
  MadeDir again = must(make_dir_at(top.get(), "sub", 0700));
  EXPECT_FALSE(again.made);
  EXPECT_TRUE(must(status_of(first.fd.get())).same_file(must(status_of(again.fd.get()))));
  EXPECT_EQ(must(status_of(first.fd.get())).mode & 0777 & ~0700u, 0u);

  Fd log = must(open_append_at(first.fd.get(), "log", 0600));
  ASSERT_TRUE(write_all(log.get(), "one\n"));
  ASSERT_TRUE(write_all(must(open_append_at(first.fd.get(), "log", 0600)).get(), "two\n"));
  EXPECT_EQ(must(read_all(must(open_read_at(first.fd.get(), "log")).get())), "one\ntwo\n");
  EXPECT_EQ(create_new_at(first.fd.get(), "log", 0600).error().os_code(), EEXIST);
  // Made when new, with its mode; the one there appended to, as it stands.
  ASSERT_TRUE(write_all(must(make_or_open_append_at(first.fd.get(), "log", 0644)).get(), "3\n"));
  ASSERT_TRUE(write_all(must(make_or_open_append_at(first.fd.get(), "new", 0640)).get(), "n\n"));
  EXPECT_EQ(must(read_all(must(open_read_at(first.fd.get(), "log")).get())), "one\ntwo\n3\n");
  EXPECT_EQ(must(status_at(first.fd.get(), "log")).mode & 0777, 0600u);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(must(status_at(first.fd.get(), "new")).mode & 0777, 0640u & ~umask);
  EXPECT_EQ(must(status_at(first.fd.get(), "new")).links, 1u);
  ASSERT_TRUE(remove_file_at(first.fd.get(), "new"));

  ASSERT_TRUE(rename_at(first.fd.get(), "log", top.get(), "moved"));
  ASSERT_TRUE(make_dir_at(first.fd.get(), "empty", 0755));
  auto names = must(list_dir_at(first.fd.get()));
  EXPECT_EQ(names, std::vector<std::string>{"empty"});
  ASSERT_TRUE(remove_dir_at(first.fd.get(), "empty"));
  ASSERT_TRUE(remove_file_at(top.get(), "moved"));
  EXPECT_TRUE(must(list_dir_at(first.fd.get())).empty());
  EXPECT_EQ(status_at(top.get(), "moved").error().os_code(), ENOENT);
}

// Appending never blocks on a FIFO or writes into anything but a regular file.
TEST(DirAt, AppendRefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(make_dirs(tmp.path() / "folder"));
  Fd top = must(open_dir(tmp.path()));
  for (auto open_append : {open_append_at, make_or_open_append_at}) {
    EXPECT_EQ(open_append(top.get(), "fifo", 0600).error().os_code(), ENXIO);
    EXPECT_EQ(open_append(top.get(), "folder", 0600).error().os_code(), EISDIR);
    Fd reader = must(open_read_at(top.get(), "fifo"));
    auto opened = open_append(top.get(), "fifo", 0600);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "not a regular file");
  }
}

}  // namespace
}  // namespace platform
