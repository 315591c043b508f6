#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// `name` relative to the folder open at `dir` (or absolute, or with AT_FDCWD).
Result<Fd> open_at_with(int dir, const Path& name, int flags, int mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_last_os();
  return Fd(fd);
}

Result<Fd> open_with(const Path& path, int flags, int mode) {
  return open_at_with(AT_FDCWD, path, flags, mode);
}

// `path` opened for reading when it names a regular file, with its status. Without
// O_NONBLOCK, opening a FIFO would wait for a writer.
Result<std::pair<Fd, struct stat>> open_regular(const Path& path, int extra_flags) {
  auto fd = TRY(open_with(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags, 0));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_last_os();
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return std::pair{std::move(fd), st};
}

}  // namespace

Result<Fd> open_read(const Path& path) {
  return open_with(path, O_RDONLY, 0);
}
Result<Fd> open_read_regular(const Path& path) {
  auto [fd, st] = TRY(open_regular(path, 0));
  return std::move(fd);
}
Result<Fd> open_dir(const Path& path) {
  return open_with(path, O_RDONLY | O_DIRECTORY, 0);
}
Result<Fd> open_dir_to_reach(const Path& path) {
  return above_standard_streams(TRY(open_with(path, O_PATH | O_DIRECTORY, 0)));
}
Result<Fd> above_standard_streams(Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fail_last_os();
  return Fd(moved);
}
Result<Fd> create_new(const Path& path, int mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}
Result<Fd> create_truncate(const Path& path, int mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}
Result<Fd> create_truncate_read_write(const Path& path, int mode) {
  return open_with(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}
Result<Fd> open_or_create(const Path& path, int mode) {
  return open_with(path, O_RDWR | O_CREAT | O_NOFOLLOW, mode);
}
Result<Fd> open_or_create_at(int dir, const Path& name, int mode) {
  return open_at_with(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW, mode);
}

Status write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last_os();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<size_t> read_full(int fd, std::span<std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last_os();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last_os();
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::string> read_file(const Path& path) {
  auto fd = TRY(open_read(path));
  return read_all(fd.get());
}

Result<std::string> read_regular_file(const Path& path) {
  auto [fd, st] = TRY(open_regular(path, 0));
  return read_all(fd.get());
}

Result<std::string> read_small_regular_file(const Path& path, uint64_t max_bytes) {
  auto [fd, st] = TRY(open_regular(path, O_NOFOLLOW));
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes");
  // One byte past the size fstat gave tells a file that grew meanwhile.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  size_t done = TRY(read_full(fd.get(), std::as_writable_bytes(std::span(out))));
  if (done > size) return fail("changed while it was read");
  out.resize(done);
  return out;
}

Status write_file(const Path& path, std::string_view bytes) {
  auto fd = TRY(create_truncate(path));
  return write_all(fd.get(), bytes);
}

namespace {

// Created exclusively and written where it stands: a kill in the middle of the write can
// leave it short, so a failed write removes it.
Status create_in_place(int dir, const Path& name, std::string_view bytes, int mode) {
  Fd file = TRY(open_at_with(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  auto written = write_all(file.get(), bytes);
  if (written) written = sync(file.get());
  if (!written) (void)::unlinkat(dir, name.c_str(), 0);
  return written;
}

// create_file_whole for `name` in `folder`, both relative to `dir` (or absolute).
Status create_whole(int dir, const Path& folder, const Path& name, std::string_view bytes,
                    int mode) {
  auto unnamed = open_at_with(dir, folder, O_TMPFILE | O_WRONLY, mode);
  if (!unnamed) {
    int code = unnamed.error().os_code();
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (code != EOPNOTSUPP && code != EISDIR && code != EINVAL) TRY(std::move(unnamed));
    return create_in_place(dir, name, bytes, mode);
  }
  TRY(write_all(unnamed->get(), bytes));
  TRY(sync(unnamed->get()));
  // Linked by its /proc name: linking the descriptor itself (AT_EMPTY_PATH) needs a
  // capability on the kernels Debian ships.
  const std::string proc_name = "/proc/self/fd/" + std::to_string(unnamed->get());
  if (::linkat(AT_FDCWD, proc_name.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno == EEXIST) return fail_last_os();
  // No /proc (a chroot, a minimal container, a build sandbox) or one that may not be
  // followed: the unnamed file is dropped and the file made in place. Should that fail
  // too, its own error is the one that counts.
  return create_in_place(dir, name, bytes, mode);
}

}  // namespace

Status create_file_whole(const Path& path, std::string_view bytes, int mode) {
  const Path folder = path.has_parent_path() ? path.parent_path() : Path(".");
  return create_whole(AT_FDCWD, folder, path, bytes, mode);
}

Status create_file_whole_at(int dir, const Path& name, std::string_view bytes, int mode) {
  return create_whole(dir, ".", name, bytes, mode);
}

Result<uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_last_os();
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> size_of(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Result<Fd> create_memory_file(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return fail_last_os();
  return Fd(fd);
}

Status sync(int fd) {
  if (::fsync(fd) != 0) return fail_last_os();
  return {};
}

Status sync_dir(const Path& dir) {
  auto fd = TRY(open_with(dir, O_RDONLY | O_DIRECTORY, 0));
  return sync(fd.get());
}

Status make_dir(const Path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail_last_os();
  return {};
}

Status make_dirs(const Path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

Status make_dirs(const Path& path, unsigned mode) {
  if (path.has_parent_path()) TRY(make_dirs(path.parent_path()));
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int error = errno;
  if (error == EEXIST && is_dir(path)) return {};
  return fail_os(error);
}

Status remove_all(const Path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail_os(ec.value());
  return {};
}

Status remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0) return fail_last_os();
  return {};
}

Status rename(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_last_os();
  return {};
}

bool is_dir(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const Path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<Path> canonical(const Path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail_last_os();
  Path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace platform
