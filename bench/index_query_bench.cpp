// Queries an installed index the way a code-search front end would, and reports:
//   - posting-list decode throughput: every list of the index read and drained;
//   - contains_all latency on the covering n-grams of each literal;
//   - for each literal, its covering n-grams' posting lists intersected (the candidate
//     documents a search must then open), with the time of the whole lookup.
//
//   index_query_bench <index directory> <literal>...
//
// bench/index_query_vs_csearch.sh runs it beside csearch on the same tree.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "brisq/index_files/layered_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<uint32_t> drain(brisq::PostingIter& iter) {
  std::vector<uint32_t> ids;
  while (auto id = iter.next()) ids.push_back(*id);
  return ids;
}

// The documents holding every covering n-gram of the literal: shortest list first, then
// each further list intersected into it.
std::vector<uint32_t> candidates(const brisq::IndexReader& index, std::string_view literal) {
  std::vector<std::unique_ptr<brisq::PostingIter>> lists;
  for (uint32_t hash : index.algorithm().covering_ngram_hashes(literal)) {
    auto list = index.posting_list(hash);
    if (!list) platform::fatal(list.error().full());
    lists.push_back(std::move(*list));
  }
  if (lists.empty()) return {};  // too short for any n-gram: every document
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
    return a->remaining_bound() < b->remaining_bound();
  });
  std::vector<uint32_t> result = drain(*lists[0]);
  for (size_t i = 1; i < lists.size() && !result.empty(); ++i) {
    std::vector<uint32_t> kept;
    auto it = result.begin();
    while (auto id = lists[i]->next()) {
      it = std::lower_bound(it, result.end(), *id);
      if (it == result.end()) break;
      if (*it == *id) kept.push_back(*id);
    }
    result = std::move(kept);
  }
  return result;
}

template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <index directory> <literal>...\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  auto opened = brisq::open_index_chain({dir, std::nullopt}, dir.parent_path());
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().full());
    return 1;
  }
  const brisq::IndexReader& index = **opened;
  auto disk = brisq::open_disk_index({dir, std::nullopt});
  if (!disk || !*disk) {
    fmt::print(stderr, "{}: not an index\n", dir.string());
    return 1;
  }

  // Record sizes from the table's offsets: the last ends where postings.bin does.
  struct List {
    uint32_t hash;
    uint64_t size;
  };
  std::vector<List> lists((*disk)->entry_count());
  uint64_t postings_size = std::filesystem::file_size(dir / "postings.bin");
  for (uint32_t i = 0; i < lists.size(); ++i) {
    uint64_t end = i + 1 < lists.size() ? (*disk)->table_entry(i + 1).offset : postings_size;
    lists[i] = {(*disk)->table_entry(i).hash, end - (*disk)->table_entry(i).offset};
  }
  fmt::print("index: {} documents, {} n-grams, {:.1f} MB of postings\n", index.document_count(),
             lists.size(), postings_size / 1e6);

  // Decode throughput over the longest lists (decoding dominates) and over a sample of
  // every 100th list (mostly short: the per-list reads dominate). A warm pass first.
  auto decode = [&](const char* what, const std::vector<List>& chosen) {
    uint64_t ids = 0;
    double seconds = 0;
    for (int pass = 0; pass < 2; ++pass) {
      ids = 0;
      auto start = Clock::now();
      for (const List& list : chosen) {
        auto iter = index.posting_list(list.hash);
        if (!iter) platform::fatal(iter.error().full());
        while ((*iter)->next()) ++ids;
      }
      seconds = seconds_since(start);
    }
    fmt::print("decode {}: {} lists, {} ids in {:.3f} s: {:.1f} M ids/s, {:.2f} us a list\n", what,
               chosen.size(), ids, seconds, ids / seconds / 1e6, seconds / chosen.size() * 1e6);
  };
  std::vector<List> sample;
  for (size_t i = 0; i < lists.size(); i += 100) sample.push_back(lists[i]);
  std::sort(lists.begin(), lists.end(), [](auto& a, auto& b) { return a.size > b.size; });
  lists.resize(std::min<size_t>(lists.size(), 2000));
  decode("the 2000 longest lists", lists);
  decode("every 100th list", sample);

  fmt::print("{:<32} {:>8} {:>12} {:>14} {:>14}\n", "literal", "n-grams", "candidates", "lookup us",
             "contains_all ns");
  for (int i = 2; i < argc; ++i) {
    std::string_view literal = argv[i];
    std::vector<uint32_t> covering = index.algorithm().covering_ngram_hashes(literal);
    size_t found = 0;
    double lookup = median_seconds(5, [&] { found = candidates(index, literal).size(); });
    bool present = false;
    constexpr int kCalls = 10000;
    double presence = median_seconds(5, [&] {
      for (int k = 0; k < kCalls; ++k) present ^= index.contains_all(covering);
    });
    fmt::print("{:<32} {:>8} {:>12} {:>14.1f} {:>14.1f}\n", literal, covering.size(), found,
               lookup * 1e6, presence / kCalls * 1e9);
  }
  return 0;
}
