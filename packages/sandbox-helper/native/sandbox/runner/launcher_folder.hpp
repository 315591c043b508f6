#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/held_dir.hpp"

// Where the launcher keeps its own folders: the sandbox home and the deny stubs.
namespace sandbox {

// A folder of the launcher's, held: what lies in it is reached relative to its descriptor,
// and its path names it in the command's PATH and in messages.
using LauncherFolder = platform::HeldDir;

// What is done in the folder once it is held; as root, its failure sends the launcher to
// root's own home as a refusal of the walk does.
using FolderUse = std::function<platform::Status(const LauncherFolder&)>;

// `folder_name` in the profile folder, made when missing (with `mode`, less the umask;
// without one, as the umask gives), then held and handed to `use`.
//
// Root writes nothing in what another user owns or can rename and follows none of their
// links: the folder is reached from "/" in one walk that holds what it judged, makes what
// is missing itself (mkdirat) and judges what it then finds, whoever made it
// (platform::open_dir_judged with judge_root_only). When that walk or `use` fails in the
// profile folder, root takes the folder in its own home, the one the password database
// names, the same way. Other users' folders are made by path as ever and then held.
//
// Nothing when there is no profile folder, or when root's own home is refused too; the
// system error when a folder cannot be made, or `use` fails, where no other is tried.
platform::Result<std::optional<LauncherFolder>> open_launcher_folder(std::string_view folder_name,
                                                                     std::optional<unsigned> mode,
                                                                     const FolderUse& use);

// The profile folder, when `folder` (`folder_name` as open_launcher_folder gave it) is not
// in it but in root's own home in its place; nothing otherwise.
std::optional<platform::Path> profile_folder_replaced(const LauncherFolder& folder,
                                                      std::string_view folder_name);

// The same under a given profile folder, with nothing tried in its place.
platform::Result<LauncherFolder> open_folder_under(const platform::Path& profile,
                                                   std::string_view folder_name,
                                                   std::optional<unsigned> mode,
                                                   const FolderUse& use);

}  // namespace sandbox
