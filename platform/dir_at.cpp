/*
 * Wraps the *at calls so each entry is reached by one name inside a held folder. open_at is the
 * shared opener: it refuses links unless told otherwise, retries on EINTR, and sets O_CLOEXEC and
 * O_NOCTTY on every descriptor. The makers and openers build on it, status_of and status_at report
 * kind and identity as EntryStatus, and listing and removal work through fresh descriptors of
 * their own.
 */
#include "platform/dir_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Device, inode and link count are widened to fixed 64-bit fields, so EntryStatus compares the
// same whatever the platform's stat types are.
EntryStatus status_from(const struct stat& st) {
  return {st.st_uid, st.st_mode, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_nlink)};
}

enum class Link { refused, followed };

Result<Fd> open_at(int dir, const std::string& name, int flags, int mode = 0,
                   Link link = Link::refused) {
  // With O_NOFOLLOW, a link as the named entry fails with ELOOP instead of being opened.
  if (link == Link::refused) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_last_os();
  return Fd(fd);
}

// Opened for appending, never blocking on a FIFO.
constexpr int kAppend = O_WRONLY | O_APPEND | O_NONBLOCK;

Result<Fd> regular_only(Fd fd) {
  // The name stays out of the text: some callers must not show it.
  if (!TRY(status_of(fd.get())).is_regular()) return fail("not a regular file");
  return fd;
}

}  // namespace

bool EntryStatus::is_dir() const {
  return S_ISDIR(mode);
}
bool EntryStatus::is_regular() const {
  return S_ISREG(mode);
}
bool EntryStatus::is_link() const {
  return S_ISLNK(mode);
}
bool EntryStatus::same_file(const EntryStatus& other) const {
  return device == other.device && inode == other.inode;
}

Result<EntryStatus> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_last_os();
  return status_from(st);
}

Result<EntryStatus> status_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_last_os();
  return status_from(st);
}

Result<EntryStatus> status_of_path(const std::string& path) {
  return status_at(AT_FDCWD, path);
}

Result<Fd> open_dir_at(int dir, const std::string& name) {
  return open_at(dir, name, O_RDONLY | O_DIRECTORY);
}

Result<Fd> make_new_dir_at(int dir, const std::string& name, unsigned mode) {
  if (::mkdirat(dir, name.c_str(), mode) != 0) return fail_last_os();
  Fd made = TRY(open_dir_at(dir, name));
  // A failing status or listing fails the whole call too, and the folder made stays where it is.
  if (TRY(status_of(made.get())).owner != effective_user() ||
      !TRY(list_dir_at(made.get())).empty()) {
    return fail("another folder took the place of the one made");
  }
  return made;
}

Result<Fd> create_new_read_write_at(int dir, const std::string& name, int mode) {
  return open_at(dir, name, O_RDWR | O_CREAT | O_EXCL, mode);
}

Result<Fd> create_truncate_at(int dir, const std::string& name, int mode) {
  return open_at(dir, name, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

Result<Fd> make_or_open_append_at(int dir, const std::string& name, int mode) {
  // A name removed between the two opens is tried again; one that keeps changing is EEXIST.
  for (int tries = 0; tries < 3; ++tries) {
    auto made = open_at(dir, name, kAppend | O_CREAT | O_EXCL, mode);
    // Success, or any error but EEXIST, ends the call; EEXIST means an entry holds the name, so it
    // is opened as it stands.
    if (made || made.error().os_code() != EEXIST) return made;
    auto existing = open_at(dir, name, kAppend);
    // ENOENT means the entry vanished between the two opens; after three such rounds the call
    // gives EEXIST.
    if (!existing && existing.error().os_code() == ENOENT) continue;
    return regular_only(TRY(std::move(existing)));
  }
  return fail_os(EEXIST);
}

Result<Fd> open_read_at(int dir, const std::string& name) {
  return open_at(dir, name, O_RDONLY | O_NONBLOCK);
}

Result<Fd> open_read_following_at(int dir, const std::string& name) {
  return open_at(dir, name, O_RDONLY | O_NONBLOCK, 0, Link::followed);
}

Result<std::vector<std::string>> list_dir_at(int dir) {
  // fdopendir takes the descriptor it is given: list through a copy of our own.
  Fd copy = TRY(open_at(dir, ".", O_RDONLY | O_DIRECTORY));
  DIR* stream = ::fdopendir(copy.get());
  if (!stream) return fail_last_os();
  copy.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // errno is saved before closedir can overwrite it; zero means readdir reached the end rather
  // than failed.
  int error = errno;
  ::closedir(stream);
  if (error != 0) return fail_os(error);
  return names;
}

Status rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail_last_os();
  return {};
}

Status remove_file_at(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail_last_os();
  return {};
}

Status remove_all_at(int dir, const std::string& name) {
  auto status = status_at(dir, name);
  if (!status) {
    if (status.error().os_code() == ENOENT) return {};
    return fail(std::move(status).error());
  }
  if (status->is_dir()) {
    Fd folder = TRY(open_dir_at(dir, name));
    // Contents go first because AT_REMOVEDIR fails on a folder that is not empty; the recursion
    // nests as deep as the tree.
    for (const std::string& entry : TRY(list_dir_at(folder.get()))) {
      TRY(remove_all_at(folder.get(), entry));
    }
  }
  // ENOENT here means the entry was removed meanwhile, which still leaves the name gone.
  if (::unlinkat(dir, name.c_str(), status->is_dir() ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) {
    return {};
  }
  return fail_last_os();
}

Status sync_dir_at(int dir) {
  // A fresh read-only descriptor is opened because fsync fails on an O_PATH descriptor.
  Fd folder = TRY(open_at(dir, ".", O_RDONLY | O_DIRECTORY));
  if (::fsync(folder.get()) != 0) return fail_last_os();
  return {};
}

}  // namespace platform
