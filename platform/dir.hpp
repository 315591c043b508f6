#pragma once

#include <dirent.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/files.hpp"

// Directory listings, file kinds and file times.
namespace platform {

struct DirEntry {
  std::string name;
  bool is_dir = false;      // a directory itself, not a link to one
  bool is_symlink = false;  // the stand-in for a name-surrogate reparse point
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A directory opened for readdir.
Result<DirStream> open_dir_stream(const Path& dir);

// The entries of a directory without "." and "..", in the order the system lists them.
// Entries whose kind cannot be read are left out.
Result<std::vector<DirEntry>> list_dir(const Path& dir);

// True when path, following links, names a regular file.
bool is_regular_file(const Path& path);

using TimePoint = std::chrono::system_clock::time_point;

// The times the file system reports for a file (following links); a time it does not
// report is absent. Birth time comes from statx, which older kernels and some file
// systems do not offer.
struct FileTimes {
  std::optional<TimePoint> created;
  std::optional<TimePoint> accessed;
  std::optional<TimePoint> modified;
};
Result<FileTimes> file_times(const Path& path);

}  // namespace platform
