#pragma once

#include <string_view>

#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"

// The deny stubs: files named like ssh and scp that end at once with status 1, in one
// folder that the runner puts first in the command's PATH (Deny and Proxied modes).
//
// Folder: <profile folder>/.sbx-denybin (root's own home in place of another user's, see
//         open_launcher_folder; as root, also in place of a folder others can add to, that
//         holds an entry of another user's, or whose path PATH cannot give as itself:
//         why_path_cannot_name, or too long to reach a stub by)
// Files:  ssh.bat ssh.cmd scp.bat scp.cmd   22 bytes each: "@echo off\r\nexit /b 1\r\n"
//         ssh scp                           executable: "#!/bin/sh\nexit 1\n"
// A missing stub is written, relative to the held folder; whatever already has its name (a
// file of any bytes, a folder, a symbolic link, a FIFO) is left alone and not read. A stub
// appears whole or not at all, and no temporary file is made. curl and wget stubs with the batch
// extensions are removed when found, and so are the temporaries ".<stub>.<16 hex digits>.tmp" that
// earlier versions left when killed while writing a stub.
namespace sandbox {

inline constexpr std::string_view kDenyStubFolderName = ".sbx-denybin";
inline constexpr std::string_view kBatchStub = "@echo off\r\nexit /b 1\r\n";
inline constexpr std::string_view kShellStub = "#!/bin/sh\nexit 1\n";

// Writes the missing stubs under the launcher's profile folder; returns the stub folder,
// held, whose path names it on PATH unchanged. Fails with "no home dir" when there is no
// profile folder (or, as root, none that passes); for another user, whose folder PATH
// cannot give as itself, with a text that names the folder and why; else with the system
// error of the failed folder or file operation (stubs already written stay).
platform::Result<LauncherFolder> write_deny_shims();
// The same under a given profile folder.
platform::Result<LauncherFolder> write_deny_stubs_under(const platform::Path& profile);

// Deletes curl.bat, curl.cmd, wget.bat and wget.cmd from the folder (a link of such a name
// itself, not what it names); a failure to delete one is ignored.
void remove_download_stubs(const LauncherFolder& folder);

}  // namespace sandbox
