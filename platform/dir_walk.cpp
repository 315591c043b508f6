#include "platform/dir_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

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

enum class Missing { make, fails, ends_walk };

// The walk of open_dir_judged. With Missing::fails or Missing::ends_walk nothing is made;
// with the latter the walk ends well at the first missing entry, and the last entry may be
// of any kind. The answer is the
// folder reached, or nothing when the walk ended before one or at something else.
Result<std::optional<Fd>> walk(const Path& path, const WalkJudge& judge, Missing missing) {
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
  TRY(hold_root());
  std::deque<std::string> rest;
  push_components(rest, path);
  int links = 0;
  bool made = false;  // the entry in front was just made
  while (!rest.empty()) {
    const std::string name = rest.front();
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
      if (errno != ENOENT || made || missing == Missing::fails) return fail_last_os();
      // What is missing would be made in a folder already judged.
      if (missing == Missing::ends_walk) return std::optional<Fd>();
      // Whoever made it first, it is judged below.
      if (::mkdirat(dir.fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail_last_os();
      }
      made = true;
      continue;
    }
    made = false;
    rest.pop_front();
    if (S_ISLNK(st.st_mode)) {
      TRY(judge(entry_of(here, st)));
      if (++links > kMaxLinks) return fail_os(ELOOP);
      Path target = TRY(read_link_at(dir.fd.get(), name.c_str()));
      push_components(rest, target);
      if (target.is_absolute()) TRY(hold_root());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (missing != Missing::ends_walk || !rest.empty()) return fail_os(ENOTDIR);
      // A file's mode says who may write it, not who may rename it: its folder said that.
      WalkedEntry file = entry_of(here, st);
      file.group_writable = file.others_writable = false;
      TRY(judge(file));
      return std::optional<Fd>();
    }
    // Judged as opened: the entry may have changed since the stat above.
    Fd below = TRY(open_below(dir.fd.get(), name.c_str()));
    if (::fstat(below.get(), &st) != 0) return fail_last_os();
    TRY(judge(entry_of(here, st)));
    held.push_back({std::move(below), std::move(here)});
  }
  return std::optional<Fd>(std::move(held.back().fd));
}

Result<Path> from_working_folder(const Path& path) {
  std::error_code error;
  Path absolute = std::filesystem::absolute(path, error);
  if (error) return fail_os(error.value());
  return absolute;
}

}  // namespace

Result<Fd> open_dir_judged(const Path& path, const WalkJudge& judge) {
  return std::move(*TRY(walk(path, judge, Missing::make)));
}

Result<Fd> open_existing_dir_judged(const Path& path, const WalkJudge& judge) {
  return std::move(*TRY(walk(TRY(from_working_folder(path)), judge, Missing::fails)));
}

Status judge_way(const Path& path, const WalkJudge& judge) {
  TRY(walk(TRY(from_working_folder(path)), judge, Missing::ends_walk));
  return {};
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

}  // namespace platform
