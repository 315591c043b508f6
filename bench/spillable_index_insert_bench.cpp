// Insert throughput of the posting map: threads take files from a shared
// counter and insert each file's hashes, as the indexing workers do, with a
// limit high enough that nothing spills. Args: threads, shard bits.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/spillable_index_corpus.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "brisq/testing/spillable_index_null_algorithm.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq::bench {
namespace {

// Hashes up to 32 MiB (32u << 20 bytes) of headers once, on first use. Every argument pair then
// shares the result, so only the inserts are timed.
const HashedCorpus& corpus() {
  static const HashedCorpus hashed = hash_corpus(32u << 20);
  return hashed;
}

void BM_InsertPostings(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  const auto shard_bits = static_cast<unsigned>(state.range(1));
  const HashedCorpus& input = corpus();
  // One temporary folder outlives all iterations; each iteration makes a new spill directory
  // inside it.
  platform::testing::TempDir temp;
  for (auto _ : state) {
    auto spill = create_spill_dir(temp.held());
    if (!spill) {
      state.SkipWithError(spill.error().full().c_str());
      return;
    }
    // UINT64_MAX is the limit that the heading says keeps anything from spilling, so each
    // spill_to_segment call below costs only its check.
    SpillableIndex index(std::make_unique<testing::NullAlgorithm>(), std::move(*spill), UINT64_MAX,
                         shard_bits);
    // A fresh counter each iteration. Every fetch_add hands out a distinct index, so each file is
    // inserted exactly once per iteration, whatever the thread count.
    std::atomic<size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // A thread stops once its fetch returns an index at or past the file count. Overshooting
        // the count is harmless because the counter is rebuilt every iteration.
        for (size_t i; (i = next.fetch_add(1)) < input.files.size();) {
          (void)index.insert_postings(static_cast<uint32_t>(i), input.files[i]);
          (void)index.spill_to_segment();
        }
      });
    }
    for (auto& worker : workers) worker.join();
    // The measured span runs from thread start to the last join, so spill-folder creation and
    // index construction are left out.
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  // Items are the corpus's distinct hashes, counted per file, times the iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.hashes));
  state.counters["files"] = static_cast<double>(input.files.size());
}

// Runs every combination of 1, 2 and hardware_concurrency() threads with 0, 4, 6 and 8 shard bits,
// using the manual time set above.
BENCHMARK(BM_InsertPostings)
    ->ArgNames({"threads", "shard_bits"})
    ->ArgsProduct({{1, 2, static_cast<int64_t>(std::thread::hardware_concurrency())}, {0, 4, 6, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
}  // namespace brisq::bench

BENCHMARK_MAIN();
