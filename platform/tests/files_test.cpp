#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

using platform::testing::must;

TEST(Files, WriteReadAndCreateNewRefusesAnExistingFile) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "a", "hello"));
  EXPECT_EQ(must(platform::read_file(dir / "a")), "hello");
  auto again = platform::create_new(dir / "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
}

// By path, and by name in a held folder (an O_PATH descriptor, as a judged walk holds).
TEST(Files, CreateFileWholeWritesOnlyWhereNothingIsNamed) {
  using Create =
      std::function<Status(const Path& folder, const char* name, std::string_view bytes, int mode)>;
  const std::pair<const char*, Create> forms[] = {
      {"by path", [](const Path& folder, const char* name, std::string_view bytes,
                     int mode) { return create_file_whole(folder / name, bytes, mode); }},
      {"at a held folder",
       [](const Path& folder, const char* name, std::string_view bytes, int mode) -> Status {
         Fd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         if (!held) return fail_last_os();
         return create_file_whole_at(held.get(), name, bytes, mode);
       }},
  };
  for (const auto& [form, create] : forms) {
    SCOPED_TRACE(form);
    testing::TempDir dir;
    ASSERT_TRUE(create(dir.path(), "run", "#!/bin/sh\n", 0755));
    EXPECT_EQ(platform::read_file(dir / "run").value_or(""), "#!/bin/sh\n");
    EXPECT_NE(
        std::filesystem::status(dir / "run").permissions() & std::filesystem::perms::owner_exec,
        std::filesystem::perms::none);
    // Anything of the name, a link that leads nowhere too, is EEXIST and stays as it was.
    ASSERT_TRUE(platform::make_dir(dir / "folder"));
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    for (const char* taken : {"run", "folder", "dangling"}) {
      auto again = create(dir.path(), taken, "other", 0644);
      ASSERT_FALSE(again) << taken;
      EXPECT_EQ(again.error().os_code(), EEXIST) << taken;
    }
    EXPECT_EQ(platform::read_file(dir / "run").value_or(""), "#!/bin/sh\n");
    EXPECT_FALSE(platform::exists(dir / "missing"));
    auto no_folder = create(dir / "none", "file", "x", 0644);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().os_code(), ENOENT);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++entries;
    }
    EXPECT_EQ(entries, 3u);  // run, folder, dangling: nothing left over
  }
}

// Whoever can write a folder may put a link where a file is to be made: every way of
// making a file refuses it, and neither the file it leads to nor a missing one it names
// is touched.
TEST(Files, NoFileIsMadeOrWrittenThroughALink) {
  testing::TempDir dir;
  auto folder = must(platform::open_dir(dir.path()));
  const std::pair<const char*, std::function<Result<Fd>(const Path&)>> makers[] = {
      {"create_new", [](const Path& p) { return create_new(p); }},
      {"create_truncate", [](const Path& p) { return create_truncate(p); }},
      {"create_truncate_read_write", [](const Path& p) { return create_truncate_read_write(p); }},
      {"open_or_create", [](const Path& p) { return open_or_create(p); }},
      {"open_or_create_at",
       [&](const Path& p) { return open_or_create_at(folder.get(), p.filename()); }},
  };
  ASSERT_TRUE(platform::write_file(dir / "target", "kept"));
  std::filesystem::create_symlink(dir / "target", dir / "to-file");
  std::filesystem::create_symlink(dir / "missing", dir / "to-nothing");
  for (auto& [name, make] : makers) {
    SCOPED_TRACE(name);
    for (const char* link : {"to-file", "to-nothing"}) {
      auto made = make(dir / link);
      ASSERT_FALSE(made) << link;
      int code = made.error().os_code();
      EXPECT_TRUE(code == ELOOP || code == EEXIST) << made.error().text();
    }
    EXPECT_EQ(must(platform::read_file(dir / "target")), "kept");
    EXPECT_FALSE(platform::exists(dir / "missing"));
    // A plain name is made as asked.
    ASSERT_TRUE(make(dir / name));
  }
}

// A file read whole from a place others may write is opened once, without following a
// link and without waiting, and read only when it is a regular file within the bound.
TEST(Files, ReadSmallRegularFileReadsOnlyARegularFileWithinTheBound) {
  testing::TempDir dir;
  constexpr uint64_t kBound = 64;
  const std::string full(kBound, 'x');
  struct Case {
    const char* name;
    std::function<void(const Path&)> make;
    std::string answer;  // the content, or the start of the error text
    bool read;
  };
  const Case cases[] = {
      {"small", [](const Path& p) { ASSERT_TRUE(write_file(p, "{}")); }, "{}", true},
      {"empty", [](const Path& p) { ASSERT_TRUE(write_file(p, "")); }, "", true},
      {"at the bound", [&](const Path& p) { ASSERT_TRUE(write_file(p, full)); }, full, true},
      {"one byte over", [&](const Path& p) { ASSERT_TRUE(write_file(p, full + "x")); },
       "larger than 64 bytes", false},
      // Sparse: no disk space, and the bound is all that stops a 3 GB allocation.
      {"3 GB sparse",
       [](const Path& p) {
         ASSERT_TRUE(write_file(p, ""));
         ASSERT_EQ(::truncate(p.c_str(), 3LL << 30), 0);
       },
       "larger than 64 bytes", false},
      {"FIFO without writer", [](const Path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file", false},
      {"directory", [](const Path& p) { ASSERT_TRUE(make_dir(p)); }, "not a regular file", false},
      {"link to a regular file",
       [&](const Path& p) { std::filesystem::create_symlink(dir / "small", p); },
       "Too many levels of symbolic links", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Path file = dir / c.name;
    c.make(file);
    auto text = read_small_regular_file(file, kBound);
    ASSERT_EQ(text.has_value(), c.read) << (text ? *text : text.error().text());
    if (text) {
      EXPECT_EQ(*text, c.answer);
    } else {
      EXPECT_TRUE(text.error().text().starts_with(c.answer)) << text.error().text();
    }
  }
  // /dev/null itself, no link: not a regular file either.
  auto device = read_small_regular_file("/dev/null", kBound);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), "not a regular file");
}

TEST(Files, RenameReplacesAnEmptyDirectoryButNotAFullOne) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "src" / "x"));
  ASSERT_TRUE(platform::make_dir(dir / "empty"));
  ASSERT_TRUE(platform::make_dirs(dir / "full" / "y"));
  EXPECT_FALSE(platform::rename(dir / "src", dir / "full"));
  ASSERT_TRUE(platform::rename(dir / "src", dir / "empty"));
  EXPECT_TRUE(platform::is_dir(dir / "empty" / "x"));
}

TEST(Files, RemoveAllTakesTreesAndIgnoresMissingPaths) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::make_dirs(dir / "a" / "b"));
  ASSERT_TRUE(platform::write_file(dir / "a" / "b" / "f", "x"));
  EXPECT_TRUE(platform::remove_all(dir / "a"));
  EXPECT_FALSE(platform::exists(dir / "a"));
  EXPECT_TRUE(platform::remove_all(dir / "a"));
}

// A folder held for long never takes the number of a closed standard stream, which a later
// check of the standard streams would take for one.
TEST(Files, AHeldFolderIsNoStandardStream) {
  testing::TempDir tmp;
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  ::close(STDIN_FILENO);
  auto held = open_dir_to_reach(tmp.path());
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(held) << held.error().full();
  EXPECT_GT(held->get(), STDERR_FILENO);
}

TEST(Files, MissingFileIsNotFound) {
  auto fd = platform::open_read("/nonexistent/veltro");
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().os_code(), ENOENT);
}

TEST(Files, SizeOfFollowsLinksAndIsNothingWhenUnreadable) {
  testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "f", "12345"));
  std::filesystem::create_symlink(dir / "f", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(platform::size_of(dir / "f"), 5u);
  EXPECT_EQ(platform::size_of(dir / "link"), 5u);
  EXPECT_EQ(platform::size_of(dir / "dangling"), std::nullopt);
  EXPECT_EQ(platform::size_of(dir / "missing"), std::nullopt);
}

TEST(Files, MemoryFileOpensByItsProcPath) {
  auto fd = platform::create_memory_file("test");
  ASSERT_TRUE(fd) << fd.error().full();
  ASSERT_TRUE(platform::write_all(fd->get(), "in memory"));
  auto text = platform::read_file("/proc/self/fd/" + std::to_string(fd->get()));
  EXPECT_EQ(must(text), "in memory");
}

}  // namespace
}  // namespace platform
