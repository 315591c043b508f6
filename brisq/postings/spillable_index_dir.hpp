#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace brisq {

// The spill directory of one build. Owns the directory (see owned_dirs.hpp): it goes,
// with every segment file in it, when its owner goes (a failed removal is ignored).
class SpillDir {
 public:
  SpillDir() = default;
  explicit SpillDir(std::filesystem::path path) : path_{std::move(path)} {}
  SpillDir(SpillDir&& other) noexcept : path_{std::exchange(other.path_, {})} {}
  SpillDir& operator=(SpillDir&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  SpillDir(const SpillDir&) = delete;
  SpillDir& operator=(const SpillDir&) = delete;
  ~SpillDir() { remove(); }

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  void remove();

  std::filesystem::path path_;
};

// Creates "brisq-spill-" and six random letters or digits inside cache_dir
// (made absolute against the current directory; it must exist).
platform::Result<SpillDir> create_spill_dir(const std::filesystem::path& cache_dir);

// True for a name create_spill_dir makes: "brisq-spill-" and six letters or digits.
bool is_spill_dir_name(std::string_view name);

// Six characters drawn uniformly from the 62 ASCII letters and digits, from a
// per-thread generator seeded by the operating system.
std::string random_spill_suffix();

}  // namespace brisq
