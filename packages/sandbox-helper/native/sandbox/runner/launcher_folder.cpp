#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"

#include "platform/dir_walk.hpp"
#include "platform/environment.hpp"
#include "platform/users.hpp"

namespace sandbox {

std::optional<platform::Path> launcher_profile_folder(std::string_view folder_name) {
  std::optional<platform::Path> profile = platform::profile_folder();
  if (!profile || platform::effective_user() != 0) return profile;
  // Judged once: where no one but root can rename, what is judged stays as it is.
  auto root_only = [&](const platform::Path& folder) {
    return folder.is_absolute() &&
           platform::judge_way(folder / folder_name, platform::judge_root_only).has_value();
  };
  if (root_only(*profile)) return profile;
  std::optional<platform::UserEntry> root = platform::user_entry(0);
  if (!root || !root_only(root->home)) return std::nullopt;
  return root->home;
}

}  // namespace sandbox
