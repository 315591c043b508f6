#pragma once

#include "platform/dir_at.hpp"

namespace platform {

// Whether a user other than the folder's owner and root can rename or remove `entry`,
// which lies in `folder`: the folder is writable by its group or by others, and either not
// sticky or sticky while `entry` is another user's (its owner may still move it).
bool others_can_rename(const EntryStatus& folder, const EntryStatus& entry);

}  // namespace platform
