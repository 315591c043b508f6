#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"

#include "platform/environment.hpp"
#include "platform/users.hpp"

namespace sandbox {

std::optional<platform::Path> launcher_profile_folder(std::string_view folder_name) {
  std::optional<platform::Path> profile = platform::profile_folder();
  if (!profile || platform::effective_user() != 0) return profile;
  constexpr platform::UserId kRoot = 0;
  if (!platform::first_entry_not_owned_by(*profile / folder_name, kRoot)) return profile;
  std::optional<platform::UserEntry> root = platform::user_entry(kRoot);
  if (!root || !root->home.is_absolute()) return std::nullopt;
  if (platform::first_entry_not_owned_by(root->home / folder_name, kRoot)) return std::nullopt;
  return root->home;
}

}  // namespace sandbox
