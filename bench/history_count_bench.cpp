// Counts the first-parent history of a repository's HEAD and prints the count, the
// milliseconds it took and the milliseconds of CPU the process spent on it, one way per
// run:
//   build    as a build does: the commit-graph when the repository has one, an ancestor
//            indexed in CACHE (when given) where the walk reaches one, else the commit
//            objects, read raw up to their first "parent" line
//   libgit2  libgit2's revision walk, first parents only: every commit parsed whole
// bench/history_count.sh moves the graph aside between runs to time both ways.
//
//   history_count_bench <repository> [build [CACHE] | libgit2]
#include <fmt/format.h>
#include <git2.h>

#include <chrono>
#include <string_view>

#include "brisq/git/git.hpp"
#include "brisq/indexing/history_count.hpp"

namespace {

platform::Result<uint64_t> libgit2_walk(const char* path) {
  auto failed = [] {
    const git_error* error = git_error_last();
    return platform::fail(error && error->message ? error->message : "libgit2 failed");
  };
  git_repository* repo = nullptr;
  git_revwalk* walk = nullptr;
  uint64_t count = 0;
  bool ok = git_repository_open(&repo, path) == 0 && git_revwalk_new(&walk, repo) == 0 &&
            git_revwalk_simplify_first_parent(walk) == 0 && git_revwalk_push_head(walk) == 0;
  git_oid id;
  while (ok && git_revwalk_next(&id, walk) == 0) ++count;
  git_revwalk_free(walk);
  git_repository_free(repo);
  if (!ok) return failed();
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view way = argc > 2 ? argv[2] : "build";
  if (argc < 2 || argc > 4 || (way != "build" && way != "libgit2") ||
      (way == "libgit2" && argc > 3)) {
    fmt::print(stderr, "usage: {} <repository> [build [CACHE] | libgit2]\n", argv[0]);
    return 2;
  }
  auto report = [](const platform::Error& error) {
    fmt::print(stderr, "{}\n", error.full());
    return 1;
  };
  auto repository = brisq::git::Repository::open(argv[1]);
  if (!repository) return report(repository.error());
  auto handle = repository->handle();
  if (!handle) return report(handle.error());
  auto commit = handle->head_commit();
  if (!commit) return report(commit.error());

  auto start = std::chrono::steady_clock::now();
  std::clock_t cpu_start = std::clock();
  platform::Result<uint64_t> count = 0;
  if (way == "libgit2") {
    count = libgit2_walk(argv[1]);
  } else {
    // An empty cache path lists nothing, so the walk runs to the root.
    count = brisq::HistoryCount(*repository, *commit, argc > 3 ? argv[3] : "").result();
  }
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!count) return report(count.error());
  fmt::print("{} {:.2f} {:.2f}\n", *count, took.count(), cpu_ms);
  return 0;
}
