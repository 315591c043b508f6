#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.hpp"

// Who this process runs as, and the password database's users.
namespace platform {

using UserId = uint32_t;

// The process's real and effective user; 0 is root.
UserId real_user();
UserId effective_user();

struct UserEntry {
  std::string name;
  Path home;
};

// The password database's entry of `user`; nothing when it has none or cannot be read.
std::optional<UserEntry> user_entry(UserId user);

// The user who owns what `path` names, a symbolic link itself and not what it leads to;
// nothing when it cannot be examined (missing, no access).
std::optional<UserId> owner_of(const Path& path);

// The first entry on the way to `path` that exists and is not `user`'s: each folder from
// the root down and `path` itself, examined as named (a link by its own owner) and again
// along the real path its links lead to. Nothing when every existing entry is `user`'s;
// what lies below a missing entry does not exist yet. Another user who owns an entry on
// the way can replace what follows it, so nothing there is `user`'s to rely on.
std::optional<Path> first_entry_not_owned_by(const Path& path, UserId user);

}  // namespace platform
