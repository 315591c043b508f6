/*
 * Finds and holds the launcher's folders. Root reaches each candidate by a judged walk from "/",
 * while other users make the folder by path and then open it. open_launcher_folder tries the
 * profile folder first, and for root falls back to root's home from the user database.
 * profile_folder_replaced then tells a caller whether that fallback happened by comparing the held
 * path.
 */
#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"

#include "platform/dir_walk.hpp"
#include "platform/environment.hpp"
#include "platform/users.hpp"

namespace sandbox {
namespace {

platform::Result<LauncherFolder> open_as_root(const platform::Path& profile,
                                              std::string_view folder_name,
                                              std::optional<unsigned> mode) {
  platform::Path path = profile / folder_name;
  // At most 0755, whatever the umask: a folder of root's that others can write in is refused.
  platform::Fd fd =
      TRY(platform::open_dir_judged(path, platform::judge_root_only, mode.value_or(0755)));
  return LauncherFolder(std::move(fd), std::move(path));
}

platform::Result<LauncherFolder> open_as_user(const platform::Path& profile,
                                              std::string_view folder_name,
                                              std::optional<unsigned> mode) {
  platform::Path path = profile / folder_name;
  TRY(mode ? platform::make_dirs(path, *mode) : platform::make_dirs(path));
  // The folder is opened by path again after make_dirs, so making it and holding it are two
  // separate steps.
  return LauncherFolder::open(path);
}

}  // namespace

platform::Result<LauncherFolder> open_folder_under(const platform::Path& profile,
                                                   std::string_view folder_name,
                                                   std::optional<unsigned> mode,
                                                   const FolderUse& use) {
  // The effective user, not the real one, decides which way the folder is reached.
  LauncherFolder folder =
      TRY(platform::effective_user() == 0 ? open_as_root(profile, folder_name, mode)
                                          : open_as_user(profile, folder_name, mode));
  // An empty FolderUse is skipped; a failing one fails the whole open, so no folder is returned
  // whose use did not succeed.
  if (use) TRY(use(folder));
  return folder;
}

platform::Result<std::optional<LauncherFolder>> open_launcher_folder(std::string_view folder_name,
                                                                     std::optional<unsigned> mode,
                                                                     const FolderUse& use) {
  std::optional<platform::Path> profile = platform::profile_folder();
  if (!profile) return std::nullopt;
  // Other users have no fallback: any error from the profile folder is returned as it is.
  if (platform::effective_user() != 0)
    return TRY(open_folder_under(*profile, folder_name, mode, use));
  // Whatever fails in the profile folder, a refusal or an entry another user made first,
  // root does not use it.
  if (profile->is_absolute()) {
    // A relative profile folder is never tried as root, and any failure here, refusal or system
    // error alike, is dropped so that root's home is tried next.
    if (auto folder = open_folder_under(*profile, folder_name, mode, use))
      return std::move(*folder);
  }
  std::optional<platform::UserEntry> root = platform::user_entry(0);
  // No root entry in the user database, or a relative home, gives no folder rather than an error.
  if (!root || !root->home.is_absolute()) return std::nullopt;
  auto folder = open_folder_under(root->home, folder_name, mode, use);
  if (folder) return std::move(*folder);
  // A refusal leaves root no folder; a step that failed is the system's error.
  if (folder.error().os_code() == 0) return std::nullopt;
  return platform::fail(std::move(folder.error()));
}

std::optional<platform::Path> profile_folder_replaced(const LauncherFolder& folder,
                                                      std::string_view folder_name) {
  std::optional<platform::Path> profile = platform::profile_folder();
  // Example: with profile /home/u and name .sbx, a folder held at /home/u/.sbx gives nothing,
  // while one held at /root/.sbx gives /home/u.
  if (!profile || folder.path() == *profile / folder_name) return std::nullopt;
  return profile;
}

}  // namespace sandbox
