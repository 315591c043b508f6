#pragma once

#include <functional>
#include <string>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/users.hpp"

// A folder reached one component at a time, each opened relative to the one above it, so
// that what was judged on the way is what is held at the end.
namespace platform {

// One entry met on the way: a folder, or a link that the walk then follows itself.
struct WalkedEntry {
  Path path;  // as walked, with the targets of links spliced in
  UserId owner = 0;
  bool is_link = false;
  bool group_writable = false;
  bool others_writable = false;
  bool sticky = false;
};

using WalkJudge = std::function<Status(const WalkedEntry&)>;

// Opens the folder the absolute `path` names from "/" down. No component is opened
// through a link: a link is judged, read, and what it names is walked in its place (at
// most 40 links). `judge` sees "/" and every entry below it before anything in it is
// opened, and its failure ends the walk. Folders missing on the way are made (mode 0755,
// the folder `path` names itself `mode`, less the umask) and judged as made, whoever made
// them first. The answer is the folder's descriptor (O_PATH), never a standard stream's
// number.
Result<Fd> open_dir_judged(const Path& path, const WalkJudge& judge, unsigned mode = 0755);

// The same for a folder that must exist, `path` relative to the working folder or absolute:
// nothing is made, and a missing entry fails the walk (ENOENT).
Result<Fd> open_existing_dir_judged(const Path& path, const WalkJudge& judge);

// The folder holding an entry, held, and the entry's name in it.
struct HeldEntry {
  Fd folder;  // O_PATH
  Path folder_path;
  std::string name;
};

// The folder that holds what `path` names (from the working folder when relative), reached
// as open_dir_judged reaches a folder but making nothing: a folder missing on the way is
// ENOENT. A link at the end is judged and walked too, so the name was no link when the walk
// met it; what has the name (nothing, a file, anything) is the caller's to open relative to
// the folder, without following a link, and to judge as opened. A path that ends in a
// folder ("/", "..", a trailing "/") is EISDIR, the empty one ENOENT.
Result<HeldEntry> open_folder_of_judged(const Path& path, const WalkJudge& judge);

// The folder held by `fd` (O_PATH will do) as a walk met it, shown as `path`.
Result<WalkedEntry> walked_entry_of(int fd, Path path);

// Whether users other than the owner can rename what lies in the folder `entry` names.
bool others_can_rename_in(const WalkedEntry& entry);

// A judge for root: every entry is root's and no one else can rename what lies in it. Its
// refusals do not name the entry.
Status judge_root_only(const WalkedEntry& entry);

// A file for root to append to, in a folder a walk judged with judge_root_only: made
// exclusively when missing, else the one there, which must be root's own regular file with
// no other name. Where others may add names (a sticky folder), their file, or a hard link
// of theirs to a file of root's elsewhere, would take root's lines. The refusals do not
// name the file.
Result<Fd> open_append_root_only_at(int dir, const std::string& name, int mode);

}  // namespace platform
