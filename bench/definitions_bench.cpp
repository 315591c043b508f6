// Definition extraction on real source: definitions found per second, per language, on
// one thread and on all, each thread with its own parsers as an indexing worker has.
// Languages with no source on the machine are left out.
//
// Corpora: C from the .c files under node_modules and /usr/include; C++ from the headers
// under /usr/include (".h" parses as C++); JavaScript and TypeScript from node_modules
// and /usr/share/nodejs; Python from /usr/lib/python3.11. Up to 8 MiB each, files in
// path order, files over the extractor's 512 KiB limit left out.
//
// AddDefinitions compares two ways to share one definition index between workers:
// parsing under its lock, or parsing first and locking only to insert.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brisq/definitions/definition_index_builder.hpp"
#include "brisq/definitions/extract_definitions.hpp"
#include "platform/files.hpp"

namespace {

using brisq::SourceLanguage;

struct SourceFile {
  std::string path;
  std::string content;
};

constexpr size_t kCorpusBytes = 8 << 20;

std::vector<std::string> roots_for(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::kC:
      return {"node_modules", "/usr/include"};
    case SourceLanguage::kCpp:
      return {"/usr/include"};
    case SourceLanguage::kJavaScript:
    case SourceLanguage::kTypeScript:
      return {"node_modules", "/usr/share/nodejs"};
    case SourceLanguage::kPython:
      return {"/usr/lib/python3.11", "/usr/lib/python3"};
    default:
      return {};
  }
}

const std::vector<SourceFile>& corpus(SourceLanguage language) {
  static std::map<SourceLanguage, std::vector<SourceFile>> corpora;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto [it, added] = corpora.try_emplace(language);
  if (!added) return it->second;
  std::vector<std::string> paths;
  for (const auto& root : roots_for(language)) {
    std::error_code ec;
    for (auto i = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && i != std::filesystem::recursive_directory_iterator(); i.increment(ec)) {
      if (i->is_regular_file(ec) && brisq::language_for_path(i->path().string()) == language)
        paths.push_back(i->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  size_t total = 0;
  for (const auto& path : paths) {
    auto content = platform::read_file(path);
    if (!content || content->size() > brisq::kMaxDefinitionSourceSize) continue;
    total += content->size();
    it->second.push_back({path, std::move(*content)});
    if (total >= kCorpusBytes) break;
  }
  return it->second;
}

// One file per iteration, each thread starting at its own place in the corpus.
void BM_Extract(benchmark::State& state, SourceLanguage language) {
  const auto& files = corpus(language);
  if (files.empty()) {
    state.SkipWithError("no source of this language on the machine");
    return;
  }
  brisq::LanguageQueryCache cache;
  size_t next = static_cast<size_t>(state.thread_index()) * 997 % files.size();
  uint64_t definitions = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const SourceFile& file = files[next];
    next = (next + 1) % files.size();
    definitions += brisq::extract_definitions(cache, file.path, file.content).size();
    bytes += file.content.size();
  }
  state.counters["definitions"] =
      benchmark::Counter(static_cast<double>(definitions), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

struct SharedIndex {
  std::mutex mutex;
  brisq::DefinitionIndexBuilder builder;
};

void BM_AddDefinitions(benchmark::State& state, bool parse_under_lock) {
  static SharedIndex shared;
  const auto& files = corpus(SourceLanguage::kCpp);
  if (files.empty()) {
    state.SkipWithError("no C++ headers on the machine");
    return;
  }
  brisq::LanguageQueryCache cache;
  size_t next = static_cast<size_t>(state.thread_index()) * 997 % files.size();
  uint32_t document = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) {
    const SourceFile& file = files[next];
    next = (next + 1) % files.size();
    auto length = static_cast<uint32_t>(file.content.size());
    if (parse_under_lock) {
      std::lock_guard lock(shared.mutex);
      brisq::add_file_definitions(shared.builder, cache, file.path, file.content, document++);
    } else {
      auto found = brisq::extract_definitions(cache, file.path, file.content);
      std::lock_guard lock(shared.mutex);
      brisq::add_extracted_definitions(shared.builder, document++, length, std::move(found));
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    std::lock_guard lock(shared.mutex);
    shared.builder = {};
  }
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Threads(1);
  unsigned all = std::max(2u, std::thread::hardware_concurrency());
  b->Threads(static_cast<int>(all));
  b->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Extract, C, SourceLanguage::kC)->Apply(Threads);
BENCHMARK_CAPTURE(BM_Extract, Cpp, SourceLanguage::kCpp)->Apply(Threads);
BENCHMARK_CAPTURE(BM_Extract, JavaScript, SourceLanguage::kJavaScript)->Apply(Threads);
BENCHMARK_CAPTURE(BM_Extract, TypeScript, SourceLanguage::kTypeScript)->Apply(Threads);
BENCHMARK_CAPTURE(BM_Extract, Python, SourceLanguage::kPython)->Apply(Threads);
BENCHMARK_CAPTURE(BM_AddDefinitions, ParseUnderLock, true)->Apply(Threads);
BENCHMARK_CAPTURE(BM_AddDefinitions, ParseThenLock, false)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
