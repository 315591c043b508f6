#include "brisq/brisqctl/leftover_dirs.hpp"

#include <map>
#include <string_view>

#include "brisq/index_files/index_install.hpp"
#include "brisq/owned_dirs.hpp"
#include "brisq/postings/spillable_index_dir.hpp"
#include "platform/dir.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"

namespace brisqctl {
namespace {

using brisq::kOwnedDirLockSuffix;
using std::filesystem::path;

bool is_build_dir_name(std::string_view name) {
  return brisq::is_spill_dir_name(name) || brisq::is_staging_or_aside_name(name);
}

}  // namespace

std::vector<LeftoverFailure> sweep_leftover_dirs(const path& cache_dir) {
  std::vector<LeftoverFailure> failures;
  auto entries = platform::list_dir(cache_dir);
  if (!entries) return failures;
  std::map<std::string_view, const platform::DirEntry*> by_name;
  for (const auto& entry : *entries) by_name[entry.name] = &entry;

  for (const auto& entry : *entries) {
    std::string_view name = entry.name;
    if (entry.is_dir || entry.is_symlink || !name.ends_with(kOwnedDirLockSuffix)) continue;
    std::string_view dir_name = name.substr(0, name.size() - kOwnedDirLockSuffix.size());
    if (!is_build_dir_name(dir_name)) continue;
    auto lock = platform::try_lock_existing_file(cache_dir / entry.name);
    if (!lock || !*lock) continue;  // a live build's, or not ours to judge
    path dir = cache_dir / dir_name;
    auto found = by_name.find(dir_name);
    if (found != by_name.end()) {
      // Only a real directory is removed: a link would lead out of the cache.
      if (!found->second->is_dir || found->second->is_symlink) continue;
      if (auto removed = platform::remove_all(dir); !removed) {
        failures.push_back({dir, std::move(removed.error())});
        continue;  // the lock file stays, so that a later build tries again
      }
    }
    (void)platform::remove_file(cache_dir / entry.name);
  }
  return failures;
}

}  // namespace brisqctl
