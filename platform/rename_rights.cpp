#include "platform/rename_rights.hpp"

#include <sys/stat.h>

namespace platform {

// Only the folder's group and other write bits, its sticky bit and the two owners are looked at.
bool others_can_rename(const EntryStatus& folder, const EntryStatus& entry) {
  if ((folder.mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return (folder.mode & S_ISVTX) == 0 || entry.owner != folder.owner;
}

}  // namespace platform
