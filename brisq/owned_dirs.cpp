#include "brisq/owned_dirs.hpp"

#include <algorithm>
#include <mutex>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"

namespace brisq {
namespace {

using std::filesystem::path;

struct OwnedDir {
  path dir;
  platform::Fd lock;  // the lock file's, held for the directory's life
};

struct OwnedDirs {
  std::mutex mutex;
  std::vector<OwnedDir> dirs;
};

// Never destroyed: a signal may end the process while another thread runs exit().
OwnedDirs& owned() {
  static auto* instance = new OwnedDirs;
  return *instance;
}

path lock_file_of(const path& dir) {
  return dir.parent_path() / (dir.filename().string() + std::string(kOwnedDirLockSuffix));
}

// Gives a directory up: its lock file goes first, then the lock itself.
void forget(OwnedDirs& list, const path& dir, bool remove_lock_file) {
  auto it = std::ranges::find(list.dirs, dir, &OwnedDir::dir);
  if (it == list.dirs.end()) return;
  if (remove_lock_file) (void)platform::remove_file(lock_file_of(dir));
  list.dirs.erase(it);
}

// Makes the lock file, then the directory with `make`; owns the directory when it made
// it and drops the lock file when it did not.
template <class Make>
platform::Status own(const path& dir, Make make) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  path lock_file = lock_file_of(dir);
  auto lock = TRY(platform::create_locked_file(lock_file));
  if (auto made = make(); !made) {
    (void)platform::remove_file(lock_file);
    return made;
  }
  list.dirs.push_back({dir, std::move(lock)});
  return {};
}

}  // namespace

platform::Status create_owned_dir(const path& dir) {
  return own(dir, [&] { return platform::make_dir(dir); });
}

platform::Status move_to_owned_dir(const path& from, const path& to) {
  return own(to, [&] { return platform::rename(from, to); });
}

platform::Status publish_owned_dir(const path& from, const path& to) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  TRY(platform::rename(from, to));
  forget(list, from, true);
  return {};
}

void remove_owned_dir(const path& dir) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  bool removed = platform::remove_all(dir).has_value();
  forget(list, dir, removed);
}

void remove_owned_dirs_for_ending() {
  auto& list = owned();
  list.mutex.lock();  // and never unlocked: nothing is made or published any more
  for (auto& entry : list.dirs) {
    if (platform::remove_all(entry.dir)) (void)platform::remove_file(lock_file_of(entry.dir));
  }
}

}  // namespace brisq
