/*
 * Keeps a process-wide list of opened definition indexes under one mutex. A lookup first matches
 * an entry by its exact path and reuses it only while the file's identity still matches. Otherwise
 * the file is opened, mapped and validated, then put at the front of the list, and the last entry
 * drops once the list grows beyond kDefinitionIndexCacheSize.
 */
#include "brisq/definitions/definition_index_cache.hpp"

#include <algorithm>
#include <list>
#include <mutex>

#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/mmap.hpp"

namespace brisq {
namespace {

struct CacheEntry {
  std::filesystem::path path;
  platform::FileIdentity identity;
  std::shared_ptr<const DefinitionIndex> index;
};

struct DefinitionIndexCache {
  std::mutex mutex;
  std::list<CacheEntry> entries;  // most recently used first
};

// Never destroyed: callers may look up during static destruction.
DefinitionIndexCache& cache() {
  static DefinitionIndexCache* instance = new DefinitionIndexCache;
  return *instance;
}

// Linear search by exact path equality, so two spellings of one file are two entries.
std::list<CacheEntry>::iterator find_entry(std::list<CacheEntry>& entries,
                                           const std::filesystem::path& path) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const CacheEntry& entry) { return entry.path == path; });
}

platform::Result<CacheEntry> open_entry(const std::filesystem::path& path) {
  auto file =
      TRY(with_context(platform::open_read_regular(path), "failed to open definition index"));
  // The identity comes from the open descriptor, so it describes the file actually mapped.
  auto identity =
      TRY(with_context(platform::file_identity(file.get()), "failed to open definition index"));
  auto map = TRY(
      with_context(platform::MappedFile::map_read(file.get()), "failed to mmap definition index"));
  auto index = TRY(DefinitionIndex::open(std::move(file), std::move(map)));
  return CacheEntry{path, identity, std::move(index)};
}

}  // namespace

platform::Result<std::shared_ptr<const DefinitionIndex>> open_definition_index(
    const std::filesystem::path& path) {
  DefinitionIndexCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = find_entry(c.entries, path);
  // A hit also needs the path's identity now to equal the stored one.
  if (found != c.entries.end() && platform::file_identity(path) == found->identity) {
    // The splice moves the entry to the front without copying it.
    c.entries.splice(c.entries.begin(), c.entries, found);
    return found->index;
  }
  // A failed open returns here, before the list is touched.
  CacheEntry entry = TRY(open_entry(path));
  // The file at this path was replaced: its old entry answers for nothing any more.
  if (found != c.entries.end()) c.entries.erase(found);
  c.entries.push_front(std::move(entry));
  // Each call adds one entry, so at most one has to go: the 33rd entry pushes out the last one.
  if (c.entries.size() > kDefinitionIndexCacheSize) c.entries.pop_back();
  // Returns a shared_ptr, so an evicted index stays mapped while any caller still holds it.
  return c.entries.front().index;
}

bool is_definition_index_cached(const std::filesystem::path& path) {
  DefinitionIndexCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = find_entry(c.entries, path);
  return found != c.entries.end() && platform::file_identity(path) == found->identity;
}

}  // namespace brisq
