// Sparse n-gram extraction and the covering pass, in MB/s of input, beside a plain CRC-32C pass
// over the same bytes. Inputs: the lines of the headers under /usr/include (real source text),
// and two shapes of worst-case line at 64 B, 1 KiB and 64 KiB:
//  - falling: bigram weights that fall steadily and then one heavier bigram, over and over;
//  - rising: a heavy first bigram, then ever heavier bigrams between light ones, so that every
//    other bigram closes an n-gram reaching back to the start of the line.
// Hashing each n-gram byte by byte would make both cost far more per byte as lines grow.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brisq/ngrams/crc32c.hpp"
#include "brisq/ngrams/crc32c_kernels.hpp"
#include "brisq/ngrams/freq.hpp"
#include "brisq/ngrams/ngram_passes.hpp"
#include "brisq/ngrams/ngram_weights.hpp"
#include "brisq/ngrams/ngrams.hpp"

namespace {

constexpr size_t kCorpusBytes = 16 << 20;

struct Corpus {
  std::vector<std::string> files;
  std::vector<std::string_view> lines;
  size_t bytes = 0;
};

const Corpus& source_corpus() {
  static const Corpus corpus = [] {
    Corpus c;
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    size_t total = 0;
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find('\0') != std::string::npos) continue;
      total += text.size();
      c.files.push_back(std::move(text));
      if (total >= kCorpusBytes) break;
    }
    for (const auto& file : c.files) {
      std::string_view rest = file;
      while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        c.lines.push_back(line);
        c.bytes += line.size();
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    return c;
  }();
  return corpus;
}

uint32_t freq_weight(unsigned b0, unsigned b1) {
  const uint32_t value = b0 | (b1 << 8);
  return value & 0x8080 ? value << 16 : brisq::bigram_rank_table()[value];
}

// The longest walk through byte pairs whose weights strictly fall.
std::string falling_walk() {
  struct Edge {
    uint32_t weight;
    unsigned b0, b1;
  };
  std::vector<Edge> edges;
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) edges.push_back({freq_weight(b0, b1), b0, b1});
  }
  std::sort(edges.begin(), edges.end(),
            [](const Edge& x, const Edge& y) { return x.weight < y.weight; });
  // Lightest first: for each pair, the longest falling walk it starts and the pair after it.
  std::vector<size_t> length(edges.size()), after(edges.size(), SIZE_MAX);
  std::array<size_t, 256> best_from{};  // the longest walk from each byte, by its first pair
  best_from.fill(SIZE_MAX);
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    for (; j < edges.size() && edges[j].weight == edges[i].weight; ++j) {
      after[j] = best_from[edges[j].b1];
      length[j] = 1 + (after[j] == SIZE_MAX ? 0 : length[after[j]]);
    }
    for (size_t k = i; k < j; ++k) {
      size_t& best = best_from[edges[k].b0];
      if (best == SIZE_MAX || length[k] > length[best]) best = k;
    }
    i = j;
  }
  size_t edge = std::max_element(length.begin(), length.end()) - length.begin();
  std::string block(1, static_cast<char>(edges[edge].b0));
  for (; edge != SIZE_MAX; edge = after[edge]) block.push_back(static_cast<char>(edges[edge].b1));
  return block;
}

// At most size bytes: the start of the falling walk, then a byte whose pair with the walk's last
// byte outweighs the walk's first pair, so that it closes an n-gram over the whole block.
std::string closed_fall(const std::string& walk, size_t size) {
  const uint32_t first =
      freq_weight(static_cast<unsigned char>(walk[0]), static_cast<unsigned char>(walk[1]));
  for (size_t k = std::min(size - 1, walk.size()); k >= 2; --k) {
    const unsigned last = static_cast<unsigned char>(walk[k - 1]);
    for (unsigned end = 0; end < 256; ++end) {
      if (freq_weight(last, end) > first) return walk.substr(0, k) + static_cast<char>(end);
    }
  }
  return walk.substr(0, size);
}

std::string falling_line(size_t length) {
  static const std::string walk = falling_walk();
  std::string line;
  while (line.size() < length) line += closed_fall(walk, length - line.size());
  return line;
}

// 0xFF 0xFF, then light pairs (h, a) between rising pairs (a, h'): a below 0x80, h from 0x80 up.
std::string rising_line(size_t length) {
  std::string line = "\xFF\xFF";
  unsigned h = 0x80, a = 0;
  while (line.size() < length) {
    line.push_back(static_cast<char>(a));
    if (line.size() < length) line.push_back(static_cast<char>(h));
    if (++a == 0x80) {
      a = 0;
      h = h == 0xFF ? 0x80 : h + 1;
    }
  }
  return line;
}

// Each worst-case iteration runs over 64 KiB of lines of the given length.
std::vector<std::string> worst_lines(const benchmark::State& state, std::string (*make)(size_t)) {
  const auto length = static_cast<size_t>(state.range(0));
  return std::vector<std::string>(std::max<size_t>(1, 65536 / length), make(length));
}

template <class Lines, class Work>
void run(benchmark::State& state, const Lines& lines, Work work) {
  size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  for (auto _ : state) {
    for (const auto& line : lines) work(std::string_view(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void sparse(benchmark::State& state, const auto& lines) {
  auto algorithm = brisq::default_ngram_algorithm();
  std::vector<uint32_t> out;
  run(state, lines, [&](std::string_view line) {
    if (out.size() > (1 << 20)) out.clear();  // one list per file, as the indexing worker does
    algorithm->sparse_ngram_hashes(line, out);
    benchmark::DoNotOptimize(out.data());
  });
}

// For contrast: the same pass hashing every n-gram's bytes directly.
void sparse_direct(benchmark::State& state, const auto& lines) {
  const brisq::FreqWeight<brisq::crc32c_detail::Sse42Kernel> weight;
  std::vector<uint32_t> out;
  run(state, lines, [&](std::string_view line) {
    out.clear();
    brisq::for_each_sparse_ngram(line, weight, [&](size_t begin, size_t end) {
      out.push_back(brisq::crc32c(line.substr(begin, end - begin)));
    });
    benchmark::DoNotOptimize(out.data());
  });
}

void covering(benchmark::State& state, const auto& lines) {
  auto algorithm = brisq::default_ngram_algorithm();
  run(state, lines, [&](std::string_view line) {
    benchmark::DoNotOptimize(algorithm->covering_ngram_hashes(line));
  });
}

void crc(benchmark::State& state, const auto& lines) {
  run(state, lines, [](std::string_view line) { benchmark::DoNotOptimize(brisq::crc32c(line)); });
}

void BM_SourceSparse(benchmark::State& s) {
  sparse(s, source_corpus().lines);
}
void BM_SourceCovering(benchmark::State& s) {
  covering(s, source_corpus().lines);
}
void BM_SourceCrc32c(benchmark::State& s) {
  crc(s, source_corpus().lines);
}
void BM_FallingSparse(benchmark::State& s) {
  sparse(s, worst_lines(s, falling_line));
}
void BM_FallingSparseDirect(benchmark::State& s) {
  sparse_direct(s, worst_lines(s, falling_line));
}
void BM_FallingCovering(benchmark::State& s) {
  covering(s, worst_lines(s, falling_line));
}
void BM_FallingCrc32c(benchmark::State& s) {
  crc(s, worst_lines(s, falling_line));
}
void BM_RisingSparse(benchmark::State& s) {
  sparse(s, worst_lines(s, rising_line));
}
void BM_RisingSparseDirect(benchmark::State& s) {
  sparse_direct(s, worst_lines(s, rising_line));
}
void BM_RisingCovering(benchmark::State& s) {
  covering(s, worst_lines(s, rising_line));
}
void BM_RisingCrc32c(benchmark::State& s) {
  crc(s, worst_lines(s, rising_line));
}

BENCHMARK(BM_SourceSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceCovering)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceCrc32c)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallingSparse)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FallingSparseDirect)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FallingCovering)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FallingCrc32c)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_RisingSparse)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_RisingSparseDirect)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_RisingCovering)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_RisingCrc32c)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
