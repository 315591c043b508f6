#include "brisq/owned_dirs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/dir_at.hpp"
#include "platform/fd.hpp"
#include "platform/lock_file.hpp"

namespace brisq {
namespace {

using platform::HeldDir;

struct OwnedDir {
  HeldDir parent;
  std::string name;
  platform::Fd lock;  // the lock file's, held for the directory's life
  HeldDir made;       // the directory itself, when this process made it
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

std::string lock_file_of(const std::string& name) {
  return name + std::string(kOwnedDirLockSuffix);
}

auto find_owned(OwnedDirs& list, const HeldDir& parent, const std::string& name) {
  return std::ranges::find_if(list.dirs, [&](const OwnedDir& dir) {
    return dir.parent.fd() == parent.fd() && dir.name == name;
  });
}

// Whether `name` in `parent` is the directory held open as `dir`.
bool names(const HeldDir& parent, const std::string& name, const HeldDir& dir) {
  auto named = platform::status_at(parent.fd(), name);
  auto held = platform::status_of(dir.fd());
  return named && held && named->same_file(*held);
}

// Removes a directory with everything in it. One this process made and no longer finds
// under its name (whoever can write the parent may have moved it and put something else
// there) is emptied through its descriptor, and what holds the name is left alone.
bool remove_dir(const OwnedDir& dir) {
  if (!dir.made || names(dir.parent, dir.name, dir.made)) {
    return platform::remove_all_at(dir.parent.fd(), dir.name).has_value();
  }
  auto entries = platform::list_dir_at(dir.made.fd());
  if (!entries) return false;
  bool emptied = true;
  for (const std::string& entry : *entries) {
    emptied = platform::remove_all_at(dir.made.fd(), entry).has_value() && emptied;
  }
  return emptied;
}

// Gives a directory up: its lock file goes first, then the lock itself.
void forget(OwnedDirs& list, const HeldDir& parent, const std::string& name,
            bool remove_lock_file) {
  auto it = find_owned(list, parent, name);
  if (it == list.dirs.end()) return;
  if (remove_lock_file) (void)platform::remove_file_at(parent.fd(), lock_file_of(name));
  list.dirs.erase(it);
}

// Makes the lock file, then the directory with `make`; owns the directory when it made
// it and drops the lock file when it did not.
// `make` answers the directory made, held open, or nothing for one moved into place.
template <class Make>
auto own(const HeldDir& parent, const std::string& name, Make make) -> decltype(make()) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  std::string lock_file = lock_file_of(name);
  auto lock = TRY(platform::create_locked_file_at(parent.fd(), lock_file));
  auto made = make();
  if (!made) {
    (void)platform::remove_file_at(parent.fd(), lock_file);
    return made;
  }
  HeldDir folder;
  if constexpr (std::is_same_v<decltype(made), platform::Result<HeldDir>>) folder = *made;
  list.dirs.push_back({parent, name, std::move(lock), std::move(folder)});
  return made;
}

}  // namespace

platform::Result<HeldDir> create_owned_dir(const HeldDir& parent, const std::string& name) {
  return own(parent, name, [&]() -> platform::Result<HeldDir> {
    return HeldDir(TRY(platform::make_new_dir_at(parent.fd(), name, 0755)), parent / name);
  });
}

platform::Status move_to_owned_dir(const HeldDir& parent, const std::string& from,
                                   const std::string& to) {
  return own(parent, to, [&] { return platform::rename_at(parent.fd(), from, parent.fd(), to); });
}

platform::Status publish_owned_dir(const HeldDir& parent, const std::string& from,
                                   const std::string& to) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  TRY(platform::rename_at(parent.fd(), from, parent.fd(), to));
  auto it = find_owned(list, parent, from);
  if (it != list.dirs.end() && it->made && !names(parent, to, it->made)) {
    // What was renamed is not the directory made: it goes back, and ours stays owned.
    (void)platform::rename_at(parent.fd(), to, parent.fd(), from);
    return platform::fail(fmt::format("{} was replaced before it was published", from));
  }
  forget(list, parent, from, true);
  return {};
}

void remove_owned_dir(const HeldDir& parent, const std::string& name) {
  auto& list = owned();
  std::lock_guard hold(list.mutex);
  auto it = find_owned(list, parent, name);
  bool removed = it != list.dirs.end() ? remove_dir(*it)
                                       : platform::remove_all_at(parent.fd(), name).has_value();
  forget(list, parent, name, removed);
}

void remove_owned_dirs_for_ending() {
  auto& list = owned();
  list.mutex.lock();  // and never unlocked: nothing is made or published any more
  for (auto& entry : list.dirs) {
    if (remove_dir(entry))
      (void)platform::remove_file_at(entry.parent.fd(), lock_file_of(entry.name));
  }
}

}  // namespace brisq
