#include "brisq/brisqctl/leftover_dirs.hpp"

#include <set>
#include <string_view>

#include "brisq/index_files/index_install.hpp"
#include "brisq/owned_dirs.hpp"
#include "brisq/postings/spillable_index_dir.hpp"
#include "platform/dir_at.hpp"
#include "platform/lock_file.hpp"
#include "platform/users.hpp"

namespace brisqctl {
namespace {

using brisq::kOwnedDirLockSuffix;

bool is_build_dir_name(std::string_view name) {
  return brisq::is_spill_dir_name(name) || brisq::is_staging_or_aside_name(name);
}

// Root judges only its own builds' leftovers, the lock file and the folder: another user's
// are theirs to remove.
bool ours_to_judge(const platform::Result<platform::EntryStatus>& status) {
  return status && (platform::effective_user() != 0 || status->owner == 0);
}

}  // namespace

std::vector<LeftoverFailure> sweep_leftover_dirs(const platform::HeldDir& cache) {
  std::vector<LeftoverFailure> failures;
  auto names = platform::list_dir_at(cache.fd());
  if (!names) return failures;
  std::set<std::string_view> present(names->begin(), names->end());

  for (const std::string& name : *names) {
    if (!std::string_view(name).ends_with(kOwnedDirLockSuffix)) continue;
    std::string dir_name = name.substr(0, name.size() - kOwnedDirLockSuffix.size());
    if (!is_build_dir_name(dir_name)) continue;
    // A link or anything but a regular file is no lock file.
    auto lock = platform::try_lock_existing_file_at(cache.fd(), name);
    // A live build's, or not ours.
    if (!lock || !*lock || !ours_to_judge(platform::status_of((*lock)->get()))) continue;
    if (present.contains(dir_name)) {
      // Only a real directory is removed: a link would lead out of the cache.
      auto status = platform::status_at(cache.fd(), dir_name);
      if (!ours_to_judge(status) || !status->is_dir()) continue;
      if (auto removed = platform::remove_all_at(cache.fd(), dir_name); !removed) {
        failures.push_back({cache / dir_name, std::move(removed.error())});
        continue;  // the lock file stays, so that a later build tries again
      }
    }
    (void)platform::remove_file_at(cache.fd(), name);
  }
  return failures;
}

}  // namespace brisqctl
