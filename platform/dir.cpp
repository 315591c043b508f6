/*
 * Lists folders and reads file kinds and times through the directory and stat calls. list_dir gets
 * its DirStream from open_dir_stream, which owns the descriptor from then on. file_times prefers
 * statx for its birth time and falls back to stat where the kernel lacks statx.
 */
#include "platform/dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

TimePoint to_time_point(int64_t seconds, uint32_t nanoseconds) {
  using namespace std::chrono;
  // Seconds and nanoseconds are summed before the cast, so 5 s and 250000000 ns give 5.25 s; a
  // clock coarser than nanoseconds truncates the remainder.
  return TimePoint(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) +
                                                         std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

Result<DirStream> open_dir_stream(const Path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_last_os();
  // fdopendir takes the descriptor only on success; on failure it is still open and is closed
  // here, with the errno kept from before close.
  DirStream stream(::fdopendir(fd));
  if (!stream) {
    int saved = errno;
    ::close(fd);
    return fail_os(saved);
  }
  return stream;
}

Result<std::vector<DirEntry>> list_dir(const Path& dir) {
  auto handle = TRY(open_dir_stream(dir));
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_last_os();
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // AT_SYMLINK_NOFOLLOW keeps a link a link; any other kind besides a folder, a FIFO or device
      // too, counts as neither folder nor link.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    entries.push_back({std::move(name), type == DT_DIR, type == DT_LNK});
  }
  return entries;
}

bool is_regular_file(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<FileTimes> file_times(const Path& path) {
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME, &stx) == 0) {
    FileTimes times;
    if (stx.stx_mask & STATX_BTIME)
      times.created = to_time_point(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    if (stx.stx_mask & STATX_ATIME)
      times.accessed = to_time_point(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    if (stx.stx_mask & STATX_MTIME)
      times.modified = to_time_point(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    return times;
  }
  // ENOSYS alone means statx is missing; any other error is the file's and is returned.
  if (errno != ENOSYS) return fail_last_os();
  // Kernels without statx report no birth time.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail_last_os();
  return FileTimes{std::nullopt, to_time_point(st.st_atim.tv_sec, st.st_atim.tv_nsec),
                   to_time_point(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

}  // namespace platform
