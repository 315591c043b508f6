#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace platform {

// What tells one file's content apart from a later one at the same path: a file
// replaced by a rename has another inode, one rewritten in place another size or
// modification time.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

Result<FileIdentity> file_identity(int fd);
// None when the path cannot be looked at (missing, no access).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace platform
