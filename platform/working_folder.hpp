#pragma once

#include <optional>
#include <string>

// The name a shell gives the folder it enters: what its PWD holds.
namespace platform {

// The absolute name, without "." or ".." parts, of the folder that `folder` leads to from
// this process's working folder, named as a shell's `cd` names it: `folder` (joined to this
// process's own folder name when relative) with "." and ".." taken away by name, when that
// name leads to the same folder (a symbolic link keeps the name it was entered by);
// otherwise the folder's real path. None when the folder cannot be reached.
std::optional<std::string> folder_name_for_pwd(const std::string& folder);

}  // namespace platform
