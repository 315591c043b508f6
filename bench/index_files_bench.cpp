// Writing and opening an index of 100,000 documents and 10 million postings
// (1,000,000 n-grams of 10 documents each). The posting stream is generated on the
// fly, so the peak resident size is the writer's own. Run:
//   build/release/bench/index_files_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/index_writer.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

constexpr uint32_t kDocuments = 100'000;
constexpr uint32_t kNgrams = 1'000'000;
constexpr uint32_t kIdsPerNgram = 10;

class GeneratedPostings : public brisq::PostingStream {
 public:
  // One n-gram per call. Hashes next_ * 4000 + 1 are distinct and rising, topping out at
  // 3999996001, within uint32_t. Documents rise from first = next_ % 10000 in steps of 10000; for
  // next_ 12345 that is hash 49380001 and documents 2345 through 92345.
  std::optional<platform::Result<brisq::PostingList>> next() override {
    if (next_ == kNgrams) return std::nullopt;
    brisq::PostingList list{next_ * 4000 + 1, {}};
    uint32_t first = next_ % (kDocuments / kIdsPerNgram);
    for (uint32_t k = 0; k < kIdsPerNgram; ++k)
      list.doc_ids.push_back(first + k * (kDocuments / kIdsPerNgram));
    ++next_;
    return platform::Result<brisq::PostingList>(std::move(list));
  }

 private:
  uint32_t next_ = 0;
};

std::vector<std::string> document_paths() {
  std::vector<std::string> paths;
  paths.reserve(kDocuments);
  for (uint32_t i = 0; i < kDocuments; ++i)
    paths.push_back(fmt::format("src/component{}/module{}/file{}.rs", i % 97, i % 1000, i));
  return paths;
}

brisq::CommitId commit_of(uint32_t n) {
  brisq::CommitId id{};
  // n's low four bytes, little-endian, with the rest zero, so each round gets its own commit.
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(n >> (8 * i));
  return id;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in KiB on Linux, hence the division to MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

platform::testing::TempDir& cache() {
  static platform::testing::TempDir dir;
  return dir;
}

void BM_WriteIndex(benchmark::State& state) {
  const auto paths = document_paths();
  uint32_t round = 0;
  for (auto _ : state) {
    // Each iteration writes under a new commit, 1, 2 and 3; BM_OpenCachedIndex opens commit 1, so
    // it needs this benchmark to have run first in the same process.
    auto written =
        brisq::write_disk_index(cache().path(), commit_of(++round), 1, paths,
                                std::make_unique<GeneratedPostings>(), "github-sparse-freq");
    if (!written) state.SkipWithError(written.error().full().c_str());
  }
  state.counters["postings"] = double{kNgrams} * kIdsPerNgram;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Three iterations fixed, since each writes a full index.
BENCHMARK(BM_WriteIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// The build tool's cache test: metadata, header, table bounds and the whole archive.
void BM_OpenCachedIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto cached = brisq::open_cached_index(cache().path(), commit_of(1));
    if (!cached || cached->document_count != kDocuments) state.SkipWithError("not opened");
    benchmark::DoNotOptimize(cached);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_OpenCachedIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
