#pragma once

// A test that runs a built program as another user cannot count on that user reaching the
// build: a checkout in root's home, or in a `mktemp -d` folder, is closed to others. setpriv
// keeps root's capabilities up to its own exec, so the first start works all the same, but a
// program that starts itself again (through /proc/self/exe) then fails as that user. The
// test hands the user a copy in a folder of its own that the user may enter.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/error.hpp"
#include "platform/files.hpp"

namespace platform::testing {

// Copies `program` into `folder`, readable and runnable by everyone whatever the umask.
inline Result<std::filesystem::path> copy_for_other_users(const std::filesystem::path& program,
                                                          const std::filesystem::path& folder) {
  std::filesystem::path copy = folder / program.filename();
  std::string bytes = TRY(read_file(program));
  TRY(create_file_whole(copy, bytes, 0755));
  if (::chmod(copy.c_str(), 0755) != 0) return fail_last_os();
  return copy;
}

}  // namespace platform::testing
