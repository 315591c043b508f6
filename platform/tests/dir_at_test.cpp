#include "platform/dir_at.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/held_dir.hpp"
#include "platform/lock_file.hpp"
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
  EXPECT_EQ(make_new_dir_at(held.get(), "dir", 0755).error().os_code(), EEXIST);
  EXPECT_EQ(create_new_read_write_at(held.get(), "file", 0600).error().os_code(), EEXIST);
  EXPECT_EQ(create_truncate_at(held.get(), "file", 0600).error().os_code(), ELOOP);
  EXPECT_EQ(make_or_open_append_at(held.get(), "file", 0600).error().os_code(), ELOOP);
  EXPECT_EQ(open_read_at(held.get(), "file").error().os_code(), ELOOP);
  EXPECT_TRUE(must(status_at(held.get(), "file")).is_link());
  EXPECT_EQ(create_locked_file_at(held.get(), "file").error().os_code(), EEXIST);
  EXPECT_FALSE(must(try_lock_existing_file_at(held.get(), "file")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));

  // The link itself goes, not what it names.
  ASSERT_TRUE(remove_file_at(held.get(), "dir"));
  ASSERT_TRUE(remove_all_at(held.get(), "file"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "held"));
}

// A folder made or found, files made, appended, renamed, listed and removed, all relative to
// the descriptors held; an O_PATH descriptor (as the judged walk holds) serves as well.
TEST(DirAt, MakesOpensAndRemovesBelowTheHeldFolder) {
  testing::TempDir tmp;
  Fd top = must(open_dir(tmp.path()));
  Fd sub = must(make_new_dir_at(top.get(), "sub", 0700));
  Fd again = must(open_dir_at(top.get(), "sub"));
  EXPECT_TRUE(must(status_of(sub.get())).same_file(must(status_of(again.get()))));
  EXPECT_EQ(must(status_of(sub.get())).mode & 0777 & ~0700u, 0u);

  Fd log = must(make_or_open_append_at(sub.get(), "log", 0600));
  ASSERT_TRUE(write_all(log.get(), "one\n"));
  ASSERT_TRUE(write_all(must(make_or_open_append_at(sub.get(), "log", 0600)).get(), "two\n"));
  EXPECT_EQ(must(read_all(must(open_read_at(sub.get(), "log")).get())), "one\ntwo\n");
  EXPECT_EQ(create_new_read_write_at(sub.get(), "log", 0600).error().os_code(), EEXIST);
  // Made when new, with its mode; the one there appended to, as it stands.
  ASSERT_TRUE(write_all(must(make_or_open_append_at(sub.get(), "log", 0644)).get(), "3\n"));
  ASSERT_TRUE(write_all(must(make_or_open_append_at(sub.get(), "new", 0640)).get(), "n\n"));
  EXPECT_EQ(must(read_all(must(open_read_at(sub.get(), "log")).get())), "one\ntwo\n3\n");
  EXPECT_EQ(must(status_at(sub.get(), "log")).mode & 0777, 0600u);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(must(status_at(sub.get(), "new")).mode & 0777, 0640u & ~umask);
  EXPECT_EQ(must(status_at(sub.get(), "new")).links, 1u);
  ASSERT_TRUE(remove_file_at(sub.get(), "new"));

  ASSERT_TRUE(rename_at(sub.get(), "log", top.get(), "moved"));
  ASSERT_TRUE(make_new_dir_at(sub.get(), "empty", 0755));
  auto names = must(list_dir_at(sub.get()));
  EXPECT_EQ(names, std::vector<std::string>{"empty"});
  ASSERT_TRUE(remove_all_at(sub.get(), "empty"));
  ASSERT_TRUE(remove_file_at(top.get(), "moved"));
  EXPECT_TRUE(must(list_dir_at(sub.get())).empty());
  EXPECT_EQ(status_at(top.get(), "moved").error().os_code(), ENOENT);
}

// A folder made new is the caller's, empty and held; a tree goes whole with every link in
// it removed itself, never entered; files are made exclusively or emptied as asked.
TEST(DirAt, MakesNewFoldersAndRemovesTreesWithoutFollowingLinks) {
  testing::TempDir tmp;
  ASSERT_TRUE(make_dirs(tmp.path() / "elsewhere"));
  ASSERT_TRUE(write_file(tmp.path() / "elsewhere/kept", "kept"));
  Fd top = must(open_dir(tmp.path()));

  Fd made = must(make_new_dir_at(top.get(), "tree", 0755));
  EXPECT_EQ(must(status_of(made.get())).owner, effective_user());
  EXPECT_EQ(make_new_dir_at(top.get(), "tree", 0755).error().os_code(), EEXIST);
  ASSERT_TRUE(write_all(must(create_truncate_at(made.get(), "file", 0600)).get(), "long text"));
  ASSERT_TRUE(write_all(must(create_truncate_at(made.get(), "file", 0600)).get(), "short"));
  EXPECT_EQ(must(read_all(must(open_read_at(made.get(), "file")).get())), "short");
  Fd runs = must(create_new_read_write_at(made.get(), "runs", 0600));
  ASSERT_TRUE(write_all(runs.get(), "back"));
  ASSERT_EQ(::lseek(runs.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(must(read_all(runs.get())), "back");
  ASSERT_TRUE(make_dirs(tmp.path() / "tree/deeper/deepest"));
  std::filesystem::create_symlink(tmp.path() / "elsewhere", tmp.path() / "tree/deeper/link");
  ASSERT_TRUE(sync_dir_at(made.get()));

  ASSERT_TRUE(remove_all_at(top.get(), "tree"));
  EXPECT_FALSE(platform::exists(tmp.path() / "tree"));
  EXPECT_EQ(must(read_file(tmp.path() / "elsewhere/kept")), "kept");
  EXPECT_TRUE(remove_all_at(top.get(), "tree")) << "a missing name is fine";
}

// What is made through a held folder lands in it even once its path names something else,
// and copies of the folder share its descriptor; O_PATH serves the *_at calls.
TEST(HeldDir, MakesInTheFolderOpenedNotTheOneItsPathNamesLater) {
  testing::TempDir tmp;
  ASSERT_TRUE(make_dirs(tmp.path() / "cache"));
  ASSERT_TRUE(make_dirs(tmp.path() / "elsewhere"));
  HeldDir held = must(HeldDir::open(tmp.path() / "cache"));
  HeldDir shown = held.shown_as("/shown");
  EXPECT_EQ(shown.fd(), held.fd());
  EXPECT_EQ(shown / "file", Path("/shown/file"));
  EXPECT_EQ(held.path(), tmp.path() / "cache");

  ASSERT_TRUE(platform::rename(tmp.path() / "cache", tmp.path() / "moved"));
  std::filesystem::create_symlink(tmp.path() / "elsewhere", tmp.path() / "cache");
  ASSERT_TRUE(create_truncate_at(held.fd(), "file", 0600));
  ASSERT_TRUE(sync_dir_at(held.fd()));
  EXPECT_TRUE(platform::exists(tmp.path() / "moved/file"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
  EXPECT_FALSE(HeldDir::open(tmp.path() / "missing"));
}

// Appending never blocks on a FIFO or writes into anything but a regular file.
TEST(DirAt, AppendRefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(make_dirs(tmp.path() / "folder"));
  Fd top = must(open_dir(tmp.path()));
  EXPECT_EQ(make_or_open_append_at(top.get(), "fifo", 0600).error().os_code(), ENXIO);
  EXPECT_EQ(make_or_open_append_at(top.get(), "folder", 0600).error().os_code(), EISDIR);
  Fd reader = must(open_read_at(top.get(), "fifo"));
  auto opened = make_or_open_append_at(top.get(), "fifo", 0600);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "not a regular file");
}

}  // namespace
}  // namespace platform
