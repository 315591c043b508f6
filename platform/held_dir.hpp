#pragma once

#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

// A folder held open, and the path it is shown by. What is made, opened, renamed or removed
// in it is reached by name relative to the descriptor (dir_at.hpp), never by the path again,
// so a folder swapped for a link once it was opened cannot send a write elsewhere: the path
// only names things in messages. Copies share the one descriptor.
namespace platform {

class HeldDir {
 public:
  HeldDir() = default;  // holds nothing
  HeldDir(Fd fd, Path shown);

  // The folder `path` names, links on the way followed: it is the caller's own choice.
  // Held as O_PATH, which needs no permission to read the folder; a listing opens it below.
  static Result<HeldDir> open(const Path& path);

  int fd() const { return fd_ ? fd_->get() : -1; }
  const Path& path() const { return path_; }
  // The path an entry of the folder is shown by.
  Path operator/(const std::string& name) const { return path_ / name; }
  // The same folder, shown by another path.
  HeldDir shown_as(Path shown) const;
  explicit operator bool() const { return fd_ != nullptr; }

 private:
  std::shared_ptr<const Fd> fd_;
  Path path_;
};

}  // namespace platform
