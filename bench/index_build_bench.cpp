// Builds the index of a repository's HEAD the way brisqctl does, and reports wall time,
// CPU time and peak memory. One build per process, so that the peak belongs to that build.
//
//   index_build_bench <repository> <threads> [memory limit in MiB, default 512]
//                     [definitions] [collect]
//
// "definitions" builds a definition index too; "collect" collects the tree first and
// indexes it in the parallel loop on <threads> threads instead of streaming it.
// bench/index_build.sh runs it at several thread counts beside `git archive`;
// bench/definitions_build.sh with and without a definition index; bench/index_paths.sh
// both ways of indexing a tree.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "brisq/git/git.hpp"
#include "brisq/indexing/builder_state.hpp"
#include "brisq/indexing/filter.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "platform/system_info.hpp"
#include "platform/testing/temp_dir.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr,
               "usage: {} <repository> <threads> [memory limit MiB] [definitions] [collect]\n",
               argv[0]);
    return 2;
  }
  std::filesystem::path worktree = argv[1];
  unsigned threads = static_cast<unsigned>(std::stoul(argv[2]));
  uint64_t limit_mib = argc > 3 ? std::stoull(argv[3]) : 512;
  bool definitions = false, collect = false;
  for (int i = 4; i < argc; ++i) {
    definitions |= std::string(argv[i]) == "definitions";
    collect |= std::string(argv[i]) == "collect";
  }

  auto repository = brisq::git::Repository::open(worktree);
  if (!repository) {
    fmt::print(stderr, "{}\n", repository.error().full());
    return 1;
  }
  auto commit = repository->handle()->head_commit();
  if (!commit) {
    fmt::print(stderr, "{}\n", commit.error().full());
    return 1;
  }
  platform::testing::TempDir cache;
  auto filter = brisq::make_filter(brisq::FilterKind::no_filter);
  if (threads == 0) threads = platform::available_processors();

  auto start = std::chrono::steady_clock::now();
  auto builder = brisq::new_index_builder(worktree, *commit, brisq::default_ngram_algorithm(),
                                          cache.held(), limit_mib << 20);
  if (!builder) {
    fmt::print(stderr, "{}\n", builder.error().full());
    return 1;
  }
  if (definitions) (*builder)->enable_definitions();
  if (collect) (*builder)->set_parallel_threads(threads);
  auto built = brisq::build_commit_index(std::move(*builder), *repository, worktree, *commit,
                                         cache.held(), *filter, threads);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!built) {
    fmt::print(stderr, "{}\n", built.error().full());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  // threads, accepted files, wall seconds, CPU seconds, peak resident MiB
  fmt::print("{} {} {:.3f} {:.3f} {:.1f}\n", threads, built->first, seconds,
             cpu(usage.ru_utime) + cpu(usage.ru_stime),
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
