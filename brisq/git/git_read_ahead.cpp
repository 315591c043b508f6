/*
 * Asks the platform to read ahead the repository's pack files, in listing order, until they would
 * take more than a quarter of physical memory; an unreadable pack folder means nothing is read.
 */
#include "brisq/git/git.hpp"
#include "platform/dir.hpp"
#include "platform/files.hpp"
#include "platform/read_ahead.hpp"
#include "platform/system_info.hpp"

namespace brisq::git {

void Repository::read_ahead_packs() const {
  Path pack_dir = common_dir_ / "objects" / "pack";
  auto entries = platform::list_dir(pack_dir);
  if (!entries) return;
  uint64_t budget = platform::total_physical_memory() / 4;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".pack")) continue;
    Path pack = pack_dir / entry.name;
    auto size = platform::size_of(pack);
    // An oversized pack is skipped, yet smaller later ones may still fit: with a 4 GiB budget,
    // packs of 3, 2 and 1 GiB read the first and last.
    if (!size || *size > budget) continue;
    budget -= *size;
    platform::read_ahead(pack);
  }
}

}  // namespace brisq::git
