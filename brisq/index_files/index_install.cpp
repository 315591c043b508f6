#include "brisq/index_files/index_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/owned_dirs.hpp"
#include "platform/dir_at.hpp"
#include "platform/proc.hpp"
#include "platform/random.hpp"

namespace brisq {
namespace {

using platform::HeldDir;
using std::filesystem::path;

IndexDirectory installed(const path& final_path) {
  return {final_path, std::nullopt};
}

// The staging directory's name in the cache.
std::string take_staging(IndexDirectory& dir) {
  if (!dir.staging_path) platform::fatal("finalize_staging called without staging directory");
  return std::exchange(dir.staging_path, std::nullopt)->filename().string();
}

// Best effort: the directory is gone or left for nobody to use.
void discard(const HeldDir& cache, const std::string& name) {
  remove_owned_dir(cache, name);
}

// Makes a rename durable; the index is in place either way.
void sync_cache(const HeldDir& cache) {
  (void)platform::sync_dir_at(cache.fd());
}

bool holds_full_index(const path& final_path) {
  auto index = open_complete_index(installed(final_path));
  return index && !index->manifest().base_commit_id();
}

// Removes every index of the cache that is layered on commit: its document ids would
// no longer match the index that replaces its base.
platform::Status remove_dependents(const HeldDir& cache, const CommitId& commit) {
  auto names = platform::list_dir_at(cache.fd());
  if (!names) return {};
  for (const std::string& name : *names) {
    if (!parse_hex_id(name)) continue;
    // A link is no candidate: it leads out of the cache.
    auto status = platform::status_at(cache.fd(), name);
    if (!status || !status->is_dir()) continue;
    auto index = open_complete_index(installed(cache / name));
    if (!index) continue;
    auto base = index->manifest().base_commit_id();
    if (!base || *base != commit) continue;
    index.reset();
    TRY(platform::with_context(
        platform::remove_all_at(cache.fd(), name),
        fmt::format("remove the index {} layered on the one being replaced", name)));
  }
  return {};
}

// Moves the final directory aside, renames the staging directory in, removes the old one.
platform::Result<IndexDirectory> swap_in(const HeldDir& cache, const std::string& staging,
                                         const path& final_path) {
  std::string final_name = final_path.filename().string();
  std::string aside = fmt::format("{}.replaced.{}.{}", final_name, platform::current_process_id(),
                                  platform::random_u64());
  bool moved = false;
  if (auto r = move_to_owned_dir(cache, final_name, aside); r) {
    moved = true;
  } else if (r.error().os_code() != ENOENT) {
    discard(cache, staging);
    TRY(platform::with_context(std::move(r), "move the index being replaced aside"));
  }
  auto r = publish_owned_dir(cache, staging, final_name);
  if (!r && !holds_full_index(final_path)) {
    if (moved && !publish_owned_dir(cache, aside, final_name)) discard(cache, aside);
    discard(cache, staging);
    TRY(platform::with_context(std::move(r), "move the replacing index into place"));
  }
  // Ours is in place, or another process put a full index there meanwhile.
  if (!r) discard(cache, staging);
  if (moved) discard(cache, aside);
  sync_cache(cache);
  return installed(final_path);
}

platform::Result<IndexDirectory> replace(const HeldDir& cache, const std::string& staging,
                                         const path& final_path, const CommitId& commit) {
  if (auto removed = remove_dependents(cache, commit); !removed) {
    discard(cache, staging);
    TRY(std::move(removed));
  }
  return swap_in(cache, staging, final_path);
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

platform::Result<IndexDirectory> finalize_staging(IndexDirectory dir, const HeldDir& cache) {
  std::string staging = take_staging(dir);
  const path& final_path = dir.final_path;
  std::string final_name = final_path.filename().string();
  platform::Status renamed;
  for (int attempt = 0; attempt < 3; ++attempt) {
    renamed = publish_owned_dir(cache, staging, final_name);
    if (renamed) {
      sync_cache(cache);
      return installed(final_path);
    }
    // Another process installed the commit first: keep its index.
    if (holds_full_index(final_path)) {
      discard(cache, staging);
      return installed(final_path);
    }
    // Something unusable holds the name: an index that would answer "none" for ever.
    if (platform::status_at(cache.fd(), final_name)) {
      if (auto commit = parse_hex_id(final_name))
        return replace(cache, staging, final_path, *commit);
      return swap_in(cache, staging, final_path);
    }
    // The name was taken when we renamed and is free now (a replace in flight): retry.
    int code = renamed.error().os_code();
    if (code != ENOTEMPTY && code != EEXIST) break;
  }
  discard(cache, staging);
  return platform::fail(std::move(renamed).error());
}

platform::Result<IndexDirectory> commit_index(IndexDirectory dir, const HeldDir& cache,
                                              const CommitId& commit) {
  // A full index appeared meanwhile: keep it.
  if (holds_full_index(dir.final_path)) return finalize_staging(std::move(dir), cache);
  std::string staging = take_staging(dir);
  return replace(cache, staging, dir.final_path, commit);
}

}  // namespace brisq
