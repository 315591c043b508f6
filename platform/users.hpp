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

}  // namespace platform
