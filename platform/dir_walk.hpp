#pragma once

#include <functional>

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
// opened, and its failure ends the walk. Folders missing on the way are made (mode 0755
// less the umask) and judged as made. The answer is the folder's descriptor.
Result<Fd> open_dir_judged(const Path& path, const WalkJudge& judge);

// The same for a folder that must exist, `path` relative to the working folder or absolute:
// nothing is made, and a missing entry fails the walk (ENOENT).
Result<Fd> open_existing_dir_judged(const Path& path, const WalkJudge& judge);

// Judges the way to `path` (from the working folder when relative) as open_dir_judged does, `path`
// itself included whatever it is, and makes nothing: the walk ends well at the first missing entry,
// as what is missing would be made in a folder already judged.
Status judge_way(const Path& path, const WalkJudge& judge);

// Whether users other than the owner can rename what lies in the folder `entry` names.
bool others_can_rename_in(const WalkedEntry& entry);

// A judge for root: every entry is root's and no one else can rename what lies in it. Its
// refusals do not name the entry.
Status judge_root_only(const WalkedEntry& entry);

}  // namespace platform
