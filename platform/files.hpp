#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fd.hpp"

// Files and directories. Every descriptor is opened close-on-exec; every error is
// an OS error value whose os_code() is the errno.
namespace platform {

using Path = std::filesystem::path;

// The longest path the system looks up by name (PATH_MAX less its terminating zero): a
// search-path entry whose programs' paths are longer never finds them.
inline constexpr size_t kLongestPath = 4095;

Result<Fd> open_read(const Path& path);
// The same for a path that must name a regular file (links followed): anything else fails
// with "not a regular file", a FIFO at once rather than waiting for a writer.
Result<Fd> open_read_regular(const Path& path);
// A folder, for the *_at calls below; links on the way are followed.
Result<Fd> open_dir(const Path& path);
// The same, held only to reach and judge what is in it (O_PATH): a folder one may enter
// but not list serves too. It cannot be listed through this descriptor, and it never takes
// the number of a closed standard stream.
Result<Fd> open_dir_to_reach(const Path& path);
// `fd`, moved above the standard streams' numbers where it took a closed one's: a descriptor
// held for long must not pass for a standard stream in a later check of those.
Result<Fd> above_standard_streams(Fd fd);

// The files a program makes are never made or written through a link: each call below
// fails when its last component is one (EEXIST for create_new, ELOOP for the others), so
// that whoever can write the folder cannot point the write at a file elsewhere.
// Creates a new file for writing; fails with EEXIST when it exists.
Result<Fd> create_new(const Path& path, int mode = 0644);
// Creates or truncates a file for writing.
Result<Fd> create_truncate(const Path& path, int mode = 0644);
// Creates or truncates a file for reading and writing (a memory map of it needs both).
Result<Fd> create_truncate_read_write(const Path& path, int mode = 0644);
// Opens or creates a file for reading and writing without truncating it.
Result<Fd> open_or_create(const Path& path, int mode = 0644);
// The same for `name` in the folder open at `dir`.
Result<Fd> open_or_create_at(int dir, const Path& name, int mode = 0644);

Status write_all(int fd, std::span<const std::byte> bytes);
Status write_all(int fd, std::string_view bytes);
// Reads up to bytes.size() bytes; fewer only at end of file.
Result<size_t> read_full(int fd, std::span<std::byte> bytes);
// Everything from the current position to the end of file.
Result<std::string> read_all(int fd);
Result<std::string> read_file(const Path& path);
// The same for a path that must name a regular file: anything else (a FIFO with no writer,
// a device) fails with "not a regular file" at once instead of blocking or reading forever.
Result<std::string> read_regular_file(const Path& path);
// The same, opened once and never through a link, for a file of at most `max_bytes`: a
// link, anything but a regular file, or a larger file fails without a byte read.
Result<std::string> read_small_regular_file(const Path& path, uint64_t max_bytes);
Status write_file(const Path& path, std::string_view bytes);
// Creates `path` holding `bytes`, whole or not at all; fails with EEXIST when anything has
// the name (a dangling link too). The file is written and flushed unnamed in its folder
// (O_TMPFILE), then linked into place, so a process killed halfway leaves nothing behind.
// Where the file system has no unnamed files, or the link cannot be made (it goes through
// /proc), it is created in place (O_EXCL) and written there: then only a kill in the
// middle of the write can leave it short.
Status create_file_whole(const Path& path, std::string_view bytes, int mode = 0644);
// The same for `name` in the folder open at `dir` (an O_PATH descriptor will do).
Status create_file_whole_at(int dir, const Path& name, std::string_view bytes, int mode = 0644);
Result<uint64_t> file_size(int fd);
// The size of what `path` names, following symbolic links; nothing when it cannot be
// examined (missing, no permission).
std::optional<uint64_t> size_of(const Path& path);
// An anonymous file in memory, gone when its last descriptor closes; other code in this
// process can open it as /proc/self/fd/<fd>. `name` only shows in /proc.
Result<Fd> create_memory_file(const char* name);

// Flushes a file's data, or a directory's entries, to the disk.
Status sync(int fd);
Status sync_dir(const Path& dir);

// One directory; EEXIST when something is there.
Status make_dir(const Path& path);
// A directory and its missing parents; an existing directory is fine.
Status make_dirs(const Path& path);
// The same, the last directory made with `mode` (less the umask) when it is missing; an
// existing one keeps its own.
Status make_dirs(const Path& path, unsigned mode);
// A file, or a directory with everything in it; a missing path is fine.
Status remove_all(const Path& path);
Status remove_file(const Path& path);
// rename(2): replaces a file or an empty directory, fails on a non-empty one.
Status rename(const Path& from, const Path& to);
bool is_dir(const Path& path);
bool exists(const Path& path);
Result<Path> canonical(const Path& path);

}  // namespace platform
