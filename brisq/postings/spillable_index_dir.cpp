/*
 * Makes, recognizes and removes per-build spill directories under a cache directory. A name is the
 * prefix plus six characters drawn from the alphabet. create_spill_dir tries random names until
 * one can be created; a name that exists is retried, any other error fails at once, and the loop
 * gives up after kAttempts tries. SpillDir::remove deletes the owned directory and clears its
 * handle.
 */
#include "brisq/postings/spillable_index_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "brisq/owned_dirs.hpp"
#include "platform/random.hpp"

namespace brisq {
namespace {

constexpr std::string_view kPrefix = "brisq-spill-";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSuffixLength = 6;
constexpr int kAttempts = 65536;
// Names that keep colliding suggest a generator state shared with another
// process; a fresh seed from the system breaks the pattern.
constexpr int kReseedBeforeAttempt = 3;

// A path in double quotes, with backslashes and quotes escaped.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

void SpillDir::remove() {
  if (!dir_) return;
  remove_owned_dir(parent_, name_);
  // Clearing the handle makes a second call return at once.
  dir_ = {};
}

bool is_spill_dir_name(std::string_view name) {
  // Both the prefix and the exact length must match, so a longer or shorter name with the same
  // prefix is not taken for a spill directory.
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kSuffixLength) return false;
  return std::ranges::all_of(name.substr(kPrefix.size()),
                             [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::string random_spill_suffix() {
  std::string out;
  for (int i = 0; i < kSuffixLength; ++i) {
    out += kAlphabet[platform::random_below(static_cast<uint32_t>(kAlphabet.size()))];
  }
  return out;
}

platform::Result<SpillDir> create_spill_dir(const platform::HeldDir& cache) {
  platform::HeldDir base = cache;
  // A relative cache path is shown joined to the current directory, so the paths that are kept and
  // the error texts carry an absolute path.
  if (!cache.path().is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return platform::fail_os(ec.value());
    base = cache.shown_as(cwd / cache.path());
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Reseeds once, at the fourth try.
    if (attempt == kReseedBeforeAttempt) platform::reseed_random();
    std::string name = std::string(kPrefix) + random_spill_suffix();
    std::filesystem::path path = base / name;
    auto made = create_owned_dir(base, name);
    if (made) return SpillDir(std::move(base), std::move(name), std::move(*made));
    int code = made.error().os_code();
    // Both codes count as a name already taken, so another name is drawn.
    if (code == EEXIST || code == EADDRINUSE) continue;
    return platform::fail(
        platform::Error(fmt::format("{} at path {}", made.error().text(), quoted(path)), code));
  }
  return platform::fail(
      fmt::format("too many temporary files exist at path {}", quoted(base.path())));
}

}  // namespace brisq
