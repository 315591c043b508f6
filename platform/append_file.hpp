#pragma once

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

// Opens a file for appending, creating it with `mode` when missing (its folder is not
// created). Every write lands at the end, also with other processes appending. Opening
// never blocks: anything but a regular file (a FIFO, a device) is refused.
Result<Fd> open_append(const Path& path, int mode);

}  // namespace platform
