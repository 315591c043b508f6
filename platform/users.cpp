#include "platform/users.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

UserId real_user() {
  return ::getuid();
}

UserId effective_user() {
  return ::geteuid();
}

std::optional<UserEntry> user_entry(UserId user) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

std::optional<UserId> owner_of(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

namespace {

// The first existing entry from the root down to `path` that is not `user`'s, each as
// named; `deepest` becomes the last entry that exists.
std::optional<Path> first_named_not_owned_by(const Path& path, UserId user, Path& deepest) {
  Path entry;
  for (const Path& part : path) {
    // A trailing "/" would make lstat follow a link.
    if (part.empty()) continue;
    entry /= part;
    auto owner = owner_of(entry);
    if (!owner) break;
    if (*owner != user) return entry;
    deepest = entry;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Path> first_entry_not_owned_by(const Path& path, UserId user) {
  std::error_code error;
  Path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  Path deepest = absolute.root_path();
  if (auto named = first_named_not_owned_by(absolute, user, deepest)) return named;
  // The links on the way are `user`'s; where they lead must be too.
  Path real = std::filesystem::canonical(deepest, error);
  if (error) return deepest;
  return first_named_not_owned_by(real, user, deepest);
}

}  // namespace platform
