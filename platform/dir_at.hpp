#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/users.hpp"

// Entries of a folder held open, each reached by its name in that folder and never through
// a link, so that what was checked is what is used: a folder swapped for a link after the
// check cannot send the use elsewhere (open_read_following_at aside). Names are single
// components.
namespace platform {

// What a descriptor or an entry is, as fstat tells it.
struct EntryStatus {
  UserId owner = 0;
  uint32_t mode = 0;  // st_mode: kind and permission bits
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;  // the names it has

  bool is_dir() const;
  bool is_regular() const;
  bool is_link() const;
  // Whether it is the same file as `other` (device and inode).
  bool same_file(const EntryStatus& other) const;
};

Result<EntryStatus> status_of(int fd);
// The entry `name` in `dir` itself, a link not followed; ENOENT when missing.
Result<EntryStatus> status_at(int dir, const std::string& name);
// What `path` names (from the working folder when relative), a link at its end not followed.
Result<EntryStatus> status_of_path(const std::string& path);

// The folder `name` in `dir`, opened for the *_at calls and for listing; a link there fails
// (ELOOP or ENOTDIR).
Result<Fd> open_dir_at(int dir, const std::string& name);

// A new folder made in `dir` (mode less the umask; EEXIST when anything has the name, a link
// too), opened as open_dir_at does and judged: whoever can write `dir` may have put another
// in its place meanwhile, so it must be the caller's and empty, as the folder made is.
Result<Fd> make_new_dir_at(int dir, const std::string& name, unsigned mode);

// A new file for reading and writing, made exclusively: EEXIST when anything has the name, a
// link too.
Result<Fd> create_new_read_write_at(int dir, const std::string& name, int mode);
// A file for writing, made when missing and emptied when not; a link fails (ELOOP).
Result<Fd> create_truncate_at(int dir, const std::string& name, int mode);
// A file for appending: a missing one is made exclusively (O_EXCL) with `mode`, an existing one
// opened without O_CREAT, so what is got is either this call's own new file or the entry that
// was there, for the caller to judge by status_of. A link fails (ELOOP), and anything but a
// regular file is refused without blocking ("not a regular file").
Result<Fd> make_or_open_append_at(int dir, const std::string& name, int mode);
// A file for reading; a link fails (ELOOP), and opening never blocks on a FIFO.
Result<Fd> open_read_at(int dir, const std::string& name);
// The same where `name` may be a link that the caller judges by status_at: what it names is
// opened. For reading only.
Result<Fd> open_read_following_at(int dir, const std::string& name);

// The names in the folder open at `dir`, "." and ".." left out.
Result<std::vector<std::string>> list_dir_at(int dir);

Status rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to);
// Removes the file or link `name` (not what a link names).
Status remove_file_at(int dir, const std::string& name);
// Removes `name`, a folder with everything in it; a missing name is fine. Each folder is
// entered as open_dir_at enters it, so a link met anywhere is removed itself and what it
// names is left alone.
Status remove_all_at(int dir, const std::string& name);

// Flushes the entries of the folder open at `dir` (O_PATH will do) to the disk.
Status sync_dir_at(int dir);

}  // namespace platform
