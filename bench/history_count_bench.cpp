// Counts the first-parent history of a repository's HEAD the way a build does, and
// prints the count and the milliseconds it took. Whether the repository's commit-graph
// is used depends only on whether it has one; bench/history_count.sh moves the graph
// aside between runs to time both ways.
//
//   history_count_bench <repository>
#include <fmt/format.h>

#include <chrono>

#include "brisq/git/git.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <repository>\n", argv[0]);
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
  auto count = handle->first_parent_count(*commit);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!count) return report(count.error());
  fmt::print("{} {:.2f}\n", *count, took.count());
  return 0;
}
