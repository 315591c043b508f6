#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// The spill directory of one build, held open: its segment files are made and read
// relative to it. Owns the directory (see owned_dirs.hpp): it goes, with every segment
// file in it, when its owner goes (a failed removal is ignored).
class SpillDir {
 public:
  SpillDir() = default;
  SpillDir(platform::HeldDir parent, std::string name, platform::HeldDir dir)
      : parent_{std::move(parent)}, name_{std::move(name)}, dir_{std::move(dir)} {}
  SpillDir(SpillDir&& other) noexcept { take(other); }
  SpillDir& operator=(SpillDir&& other) noexcept {
    if (this != &other) {
      remove();
      take(other);
    }
    return *this;
  }
  SpillDir(const SpillDir&) = delete;
  SpillDir& operator=(const SpillDir&) = delete;
  ~SpillDir() { remove(); }

  // Empty once moved from.
  const std::filesystem::path& path() const { return dir_.path(); }
  const platform::HeldDir& dir() const { return dir_; }

 private:
  void take(SpillDir& other) {
    parent_ = std::exchange(other.parent_, {});
    name_ = std::exchange(other.name_, {});
    dir_ = std::exchange(other.dir_, {});
  }
  void remove();

  platform::HeldDir parent_;
  std::string name_;
  platform::HeldDir dir_;
};

// Creates "brisq-spill-" and six random letters or digits inside the cache, shown as a
// path made absolute against the current directory.
platform::Result<SpillDir> create_spill_dir(const platform::HeldDir& cache);

// True for a name create_spill_dir makes: "brisq-spill-" and six letters or digits.
bool is_spill_dir_name(std::string_view name);

// Six characters drawn uniformly from the 62 ASCII letters and digits, from a
// per-thread generator seeded by the operating system.
std::string random_spill_suffix();

}  // namespace brisq
