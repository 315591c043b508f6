// A whole build's trip through the posting map at the smallest memory limit:
// N threads insert 1 GB of postings (4 bytes per document id) with a spill
// check after every file, then the segments and the in-memory rest are merged
// and drained. Reports wall time per phase and the process's peak memory.
// Run one benchmark per process (--benchmark_filter=threads:N) so that the
// peak is that run's alone.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/spillable_index_corpus.hpp"
#include "brisq/indexing/builder_state.hpp"
#include "brisq/postings/segment_merger.hpp"
#include "brisq/testing/spillable_index_null_algorithm.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq::bench {
namespace {

constexpr uint64_t kPostingBytes = 1ull << 30;

void BM_SpillAndMerge(benchmark::State& state) {
  // The files' hashes come ready, so the figures are the map's, the spills' and
  // the merge's alone; the files repeat under new document ids up to 1 GB.
  const HashedCorpus corpus = hash_corpus(32u << 20);
  const auto& files = corpus.files;
  const auto threads = static_cast<int>(state.range(0));
  uint64_t baseline_kib = peak_rss_kib();
  platform::testing::TempDir cache;
  for (auto _ : state) {
    auto builder = new_index_builder("/", CommitId{}, std::make_unique<testing::NullAlgorithm>(),
                                     cache.held(), SpillableIndex::kMinMemoryLimitBytes);
    if (!builder) {
      state.SkipWithError(builder.error().full().c_str());
      return;
    }
    IndexBuilder& shared = **builder;
    std::atomic<uint64_t> postings{0};
    std::atomic<size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        while (postings.load(std::memory_order_relaxed) * 4 < kPostingBytes) {
          size_t i = next.fetch_add(1);
          const std::vector<uint32_t>& hashes = files[i % files.size()];
          auto id = shared.register_document(std::to_string(i));
          if (!id) return;
          (void)shared.insert_postings(*id, hashes);
          if (!shared.spill_to_segment()) return;
          postings.fetch_add(hashes.size(), std::memory_order_relaxed);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    auto inserted = std::chrono::steady_clock::now();
    size_t segments = shared.spillable().segments().size();

    auto merger = into_segment_merger(shared.spillable());
    if (!merger) {
      state.SkipWithError(merger.error().full().c_str());
      return;
    }
    uint64_t lists = 0, ids = 0;
    while (auto item = (*merger)->next()) {
      if (!*item) {
        state.SkipWithError((*item).error().full().c_str());
        return;
      }
      ++lists;
      ids += (*item)->doc_ids.size();
    }
    merger->reset();
    auto merged = std::chrono::steady_clock::now();

    std::chrono::duration<double> insert_s = inserted - start, merge_s = merged - inserted;
    state.counters["insert_s"] = insert_s.count();
    state.counters["merge_s"] = merge_s.count();
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["posting_MB"] = static_cast<double>(ids * 4) / 1e6;
    state.counters["hashes"] = static_cast<double>(lists);
    state.counters["threads"] = threads;
  }
  state.counters["corpus_peak_MiB"] = static_cast<double>(baseline_kib) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

BENCHMARK(BM_SpillAndMerge)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int64_t>(std::thread::hardware_concurrency()))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace brisq::bench

BENCHMARK_MAIN();
