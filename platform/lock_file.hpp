#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/fd.hpp"

// Lock files that mark what a live process owns. The lock is taken as the file is made
// and held while its descriptor stays open; the system drops it when the process dies,
// however it dies, so a lock that can be taken marks something nobody owns any more.
// Each file is `name` in the folder open at `dir`, never reached through a link.
namespace platform {

// Creates the file (it must not exist) and locks it. EEXIST when the name is taken, also
// when another process locked or removed the new file before we could.
Result<Fd> create_locked_file_at(int dir, const std::string& name);

// Takes the lock of an existing regular file at once. Nothing when another process holds
// it, or when the file is missing, is a link or no regular file, or was removed or
// replaced meanwhile.
Result<std::optional<Fd>> try_lock_existing_file_at(int dir, const std::string& name);

}  // namespace platform
