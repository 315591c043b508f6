/*
 * Turns a file's status into a FileIdentity, taken either from an open descriptor or by path.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

namespace platform {
namespace {

FileIdentity identity_of(const struct stat& st) {
  // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

Result<FileIdentity> file_identity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_last_os();
  return identity_of(st);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st;
  // stat follows links, and every failure, whatever its errno, becomes nothing.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace platform
