#pragma once

#include <optional>
#include <string_view>

#include "platform/files.hpp"

// Where the launcher keeps its own folders: the sandbox home and the deny stubs.
namespace sandbox {

// The profile folder under which the launcher keeps `folder_name`. Root writes nothing in
// what another user owns or can rename and follows none of their links: when another user
// owns, or can rename what lies in, the profile folder, `folder_name` in it or a folder on
// the way to either (a link counts by its own owner and by where it leads), root keeps the
// folder in its own home, the one the password database names. Nothing when there is no
// profile folder, or when the way into root's own home fails the same test.
std::optional<platform::Path> launcher_profile_folder(std::string_view folder_name);

}  // namespace sandbox
