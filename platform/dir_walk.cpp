#include "platform/dir_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/dir_at.hpp"

namespace platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

struct HeldDir {
  Fd fd;
  Path path;
};

WalkedEntry entry_of(Path path, const struct stat& st) {
  return {std::move(path),
          st.st_uid,
          S_ISLNK(st.st_mode),
          (st.st_mode & S_IWGRP) != 0,
          (st.st_mode & S_IWOTH) != 0,
          (st.st_mode & S_ISVTX) != 0};
}

// O_PATH: the walk only stats, reads links and opens below; it reads no folder.
Result<Fd> open_below(int dir, const char* name) {
  int fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_last_os();
  return Fd(fd);
}

Result<std::string> read_link_at(int dir, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return fail_last_os();
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The components of `path` after its root, in order.
void push_components(std::deque<std::string>& rest, const Path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.string());
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

enum class Goal {
  folder,           // the folder `path` names, missing folders made
  folder_of_entry,  // the folder holding the entry `path` names, nothing made
  existing_folder,  // the folder `path` names, nothing made: a missing entry fails
};

struct WalkEnd {
  Fd folder;
  Path folder_path;
  std::string name;  // Goal::folder_of_entry: the entry's name in the folder
};

// The walk of open_dir_judged, open_existing_dir_judged and open_folder_of_judged. The answer
// holds the folder reached, with the entry's name in it for Goal::folder_of_entry.
Result<WalkEnd> walk(const Path& path, const WalkJudge& judge, Goal goal, unsigned last_mode) {
  if (!path.is_absolute()) return fail_os(EINVAL);
  std::vector<HeldDir> held;
  auto hold_root = [&]() -> Status {
    held.clear();
    Fd root = TRY(open_below(AT_FDCWD, "/"));
    struct stat st;
    if (::fstat(root.get(), &st) != 0) return fail_last_os();
    TRY(judge(entry_of("/", st)));
    held.push_back({std::move(root), "/"});
    return {};
  };
  auto end_in_held = [&](std::string name) -> WalkEnd {
    return {std::move(held.back().fd), std::move(held.back().path), std::move(name)};
  };
  TRY(hold_root());
  std::deque<std::string> rest;
  push_components(rest, path);
  if (goal == Goal::folder_of_entry && rest.empty()) return fail_os(EISDIR);
  int links = 0;
  bool made = false;  // the entry in front was just made
  while (!rest.empty()) {
    const std::string name = rest.front();
    const bool last = rest.size() == 1;
    if (goal == Goal::folder_of_entry && last && (name.empty() || name == "." || name == "..")) {
      return fail_os(EISDIR);  // a folder, as opening it for writing finds
    }
    if (name.empty() || name == ".") {
      rest.pop_front();
      continue;
    }
    if (name == "..") {
      if (held.size() > 1) held.pop_back();
      rest.pop_front();
      continue;
    }
    const HeldDir& dir = held.back();
    Path here = dir.path / name;
    struct stat st;
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || made) return fail_last_os();
      if (goal == Goal::folder_of_entry && last) return end_in_held(name);
      if (goal == Goal::folder_of_entry || goal == Goal::existing_folder) return fail_last_os();
      // Whoever made it first, it is judged below.
      unsigned mode = last ? last_mode : 0755;
      if (::mkdirat(dir.fd.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
        return fail_last_os();
      }
      made = true;
      continue;
    }
    made = false;
    if (S_ISLNK(st.st_mode)) {
      rest.pop_front();
      TRY(judge(entry_of(here, st)));
      if (++links > kMaxLinks) return fail_os(ELOOP);
      Path target = TRY(read_link_at(dir.fd.get(), name.c_str()));
      push_components(rest, target);
      if (target.is_absolute()) TRY(hold_root());
      continue;
    }
    // What is at the end is the caller's to open and judge as it then stands.
    if (goal == Goal::folder_of_entry && last) return end_in_held(name);
    rest.pop_front();
    if (!S_ISDIR(st.st_mode)) return fail_os(ENOTDIR);
    // Judged as opened: the entry may have changed since the stat above.
    Fd below = TRY(open_below(dir.fd.get(), name.c_str()));
    if (::fstat(below.get(), &st) != 0) return fail_last_os();
    TRY(judge(entry_of(here, st)));
    held.push_back({std::move(below), std::move(here)});
  }
  return end_in_held({});
}

}  // namespace

Result<Fd> open_dir_judged(const Path& path, const WalkJudge& judge, unsigned mode) {
  return above_standard_streams(std::move(TRY(walk(path, judge, Goal::folder, mode)).folder));
}

namespace {

Result<Path> absolute_path(const Path& path) {
  std::error_code error;
  Path absolute = std::filesystem::absolute(path, error);
  if (error) return fail_os(error.value());
  return absolute;
}

}  // namespace

Result<Fd> open_existing_dir_judged(const Path& path, const WalkJudge& judge) {
  return above_standard_streams(
      std::move(TRY(walk(TRY(absolute_path(path)), judge, Goal::existing_folder, 0)).folder));
}

Result<HeldEntry> open_folder_of_judged(const Path& path, const WalkJudge& judge) {
  if (path.empty()) return fail_os(ENOENT);
  WalkEnd end = TRY(walk(TRY(absolute_path(path)), judge, Goal::folder_of_entry, 0));
  return HeldEntry{TRY(above_standard_streams(std::move(end.folder))), std::move(end.folder_path),
                   std::move(end.name)};
}

Result<WalkedEntry> walked_entry_of(int fd, Path path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_last_os();
  return entry_of(std::move(path), st);
}

bool others_can_rename_in(const WalkedEntry& entry) {
  // A link's own mode means nothing; what it names is judged next.
  return !entry.is_link && !entry.sticky && (entry.group_writable || entry.others_writable);
}

Status judge_root_only(const WalkedEntry& entry) {
  // The path is not named: the caller may show it only in part.
  if (entry.owner != 0) {
    return fail("another user owns it or a folder on its way, and root writes nothing there");
  }
  if (others_can_rename_in(entry)) {
    return fail(
        "other users can rename what lies in a folder on its way, and root writes "
        "nothing there");
  }
  return {};
}

Result<Fd> open_append_root_only_at(int dir, const std::string& name, int mode) {
  Fd file = TRY(make_or_open_append_at(dir, name, mode));
  EntryStatus status = TRY(status_of(file.get()));
  TRY(judge_root_only(WalkedEntry{.path = name, .owner = status.owner}));
  if (status.links != 1) return fail("other names lead to it, and root writes nothing there");
  return file;
}

}  // namespace platform
