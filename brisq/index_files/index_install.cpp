#include "brisq/index_files/index_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/owned_dirs.hpp"
#include "platform/dir.hpp"
#include "platform/files.hpp"
#include "platform/proc.hpp"
#include "platform/random.hpp"

namespace brisq {
namespace {

using std::filesystem::path;

IndexDirectory installed(const path& final_path) {
  return {final_path, std::nullopt};
}

path take_staging(IndexDirectory& dir) {
  if (!dir.staging_path) platform::fatal("finalize_staging called without staging directory");
  return *std::exchange(dir.staging_path, std::nullopt);
}

// Best effort: the directory is gone or left for nobody to use.
void discard(const path& dir) {
  remove_owned_dir(dir);
}

// Makes a rename durable; the index is in place either way.
void sync_parent(const path& dir) {
  (void)platform::sync_dir(dir.parent_path());
}

bool holds_full_index(const path& final_path) {
  auto index = open_complete_index(installed(final_path));
  return index && !index->manifest().base_commit_id();
}

// Removes every index of the cache that is layered on commit: its document ids would
// no longer match the index that replaces its base.
platform::Status remove_dependents(const path& cache_dir, const CommitId& commit) {
  auto entries = platform::list_dir(cache_dir);
  if (!entries) return {};
  for (const auto& entry : *entries) {
    if (!entry.is_dir || entry.is_symlink || !parse_hex_id(entry.name)) continue;
    path candidate = cache_dir / entry.name;
    auto index = open_complete_index(installed(candidate));
    if (!index) continue;
    auto base = index->manifest().base_commit_id();
    if (!base || *base != commit) continue;
    index.reset();
    TRY(platform::with_context(
        platform::remove_all(candidate),
        fmt::format("remove the index {} layered on the one being replaced", entry.name)));
  }
  return {};
}

// Moves the final directory aside, renames the staging directory in, removes the old one.
platform::Result<IndexDirectory> swap_in(const path& staging, const path& final_path) {
  path aside = final_path.parent_path() /
               fmt::format("{}.replaced.{}.{}", final_path.filename().string(),
                           platform::current_process_id(), platform::random_u64());
  bool moved = false;
  if (auto r = move_to_owned_dir(final_path, aside); r) {
    moved = true;
  } else if (r.error().os_code() != ENOENT) {
    discard(staging);
    TRY(platform::with_context(std::move(r), "move the index being replaced aside"));
  }
  auto r = publish_owned_dir(staging, final_path);
  if (!r && !holds_full_index(final_path)) {
    if (moved && !publish_owned_dir(aside, final_path)) discard(aside);
    discard(staging);
    TRY(platform::with_context(std::move(r), "move the replacing index into place"));
  }
  // Ours is in place, or another process put a full index there meanwhile.
  if (!r) discard(staging);
  if (moved) discard(aside);
  sync_parent(final_path);
  return installed(final_path);
}

platform::Result<IndexDirectory> replace(const path& staging, const path& final_path,
                                         const path& cache_dir, const CommitId& commit) {
  if (auto removed = remove_dependents(cache_dir, commit); !removed) {
    discard(staging);
    TRY(std::move(removed));
  }
  return swap_in(staging, final_path);
}

}  // namespace

std::string staging_dir_name(const CommitId& commit) {
  return fmt::format("{}.staging.{}.{}", to_hex(commit), platform::current_process_id(),
                     platform::random_u64());
}

bool is_staging_or_aside_name(std::string_view name) {
  auto digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (name.size() < 40 || !parse_hex_id(name.substr(0, 40))) return false;
  std::string_view rest = name.substr(40);
  for (std::string_view kind : {".staging.", ".replaced."}) {
    if (!rest.starts_with(kind)) continue;
    rest.remove_prefix(kind.size());
    size_t dot = rest.find('.');
    return dot != std::string_view::npos && digits(rest.substr(0, dot)) &&
           digits(rest.substr(dot + 1));
  }
  return false;
}

platform::Result<IndexDirectory> finalize_staging(IndexDirectory dir) {
  path staging = take_staging(dir);
  const path& final_path = dir.final_path;
  platform::Status renamed;
  for (int attempt = 0; attempt < 3; ++attempt) {
    renamed = publish_owned_dir(staging, final_path);
    if (renamed) {
      sync_parent(final_path);
      return installed(final_path);
    }
    // Another process installed the commit first: keep its index.
    if (holds_full_index(final_path)) {
      discard(staging);
      return installed(final_path);
    }
    // Something unusable holds the name: an index that would answer "none" for ever.
    if (platform::exists(final_path)) {
      if (auto commit = parse_hex_id(final_path.filename().string()))
        return replace(staging, final_path, final_path.parent_path(), *commit);
      return swap_in(staging, final_path);
    }
    // The name was taken when we renamed and is free now (a replace in flight): retry.
    int code = renamed.error().os_code();
    if (code != ENOTEMPTY && code != EEXIST) break;
  }
  discard(staging);
  return platform::fail(std::move(renamed).error());
}

platform::Result<IndexDirectory> commit_index(IndexDirectory dir, const path& cache_dir,
                                              const CommitId& commit) {
  // A full index appeared meanwhile: keep it.
  if (holds_full_index(dir.final_path)) return finalize_staging(std::move(dir));
  path staging = take_staging(dir);
  return replace(staging, dir.final_path, cache_dir, commit);
}

}  // namespace brisq
