#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fd.hpp"

namespace platform::testing {

// Makes the removal of a file fail while it lives, for any user: the immutable flag stops
// even root; for another user, whom that flag is not open to, a folder around the file
// that cannot be written does. blocked() is false where neither holds (root on a file
// system without the flag): a test then skips the case.
class UndeletableFile {
 public:
  explicit UndeletableFile(std::filesystem::path file) : file_(std::move(file)) {
    if (set_immutable(true)) {
      how_ = How::immutable;
    } else if (::geteuid() != 0 && ::stat(file_.parent_path().c_str(), &folder_) == 0 &&
               ::chmod(file_.parent_path().c_str(), folder_.st_mode & 0555) == 0) {
      how_ = How::read_only_folder;
    }
  }
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;
  ~UndeletableFile() { release(); }

  bool blocked() const { return how_ != How::none; }

  // The file can be removed again.
  void release() {
    if (how_ == How::immutable) (void)set_immutable(false);
    if (how_ == How::read_only_folder)
      (void)::chmod(file_.parent_path().c_str(), folder_.st_mode & 07777);
    how_ = How::none;
  }

 private:
  enum class How { none, immutable, read_only_folder };

  bool set_immutable(bool on) const {
    Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  std::filesystem::path file_;
  struct stat folder_ {};
  How how_ = How::none;
};

}  // namespace platform::testing
