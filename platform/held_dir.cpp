/*
 * Opens a folder into a HeldDir and relabels copies; the descriptor moves into a shared owner that
 * every copy keeps alive.
 */
#include "platform/held_dir.hpp"

#include <utility>

namespace platform {

HeldDir::HeldDir(Fd fd, Path shown)
    : fd_{std::make_shared<const Fd>(std::move(fd))}, path_{std::move(shown)} {}

Result<HeldDir> HeldDir::open(const Path& path) {
  return HeldDir(TRY(open_dir_to_reach(path)), path);
}

HeldDir HeldDir::shown_as(Path shown) const {
  HeldDir copy = *this;
  copy.path_ = std::move(shown);
  return copy;
}

}  // namespace platform
