#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

// The process's own environment and the user's profile folder.
namespace platform {

// Every entry of the process environment as it is held ("NAME=value", bytes unchanged),
// in the process's order.
std::vector<std::string> environment_entries();

// The value of the variable of exactly this name; nothing when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// The user's profile folder: $HOME when it is set, not empty and absolute, else the
// password database's home of the real user; nothing when neither gives one.
std::optional<Path> profile_folder();

}  // namespace platform
