// Paths per second through the file filters, on the relative paths of every file under
// /usr/include and /usr/share: the shape of a large source tree.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brisq/indexing/filter.hpp"
#include "brisq/indexing/filter_path.hpp"
#include "filetypes/file_type_matcher.hpp"

namespace {

// Builds the list once, on first call, inside a function-local static, so every benchmark and
// every thread shares one copy; C++ runs that initialization only once even when threads reach it
// together.
const std::vector<std::string>& tree_paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (const char* root : {"/usr/include", "/usr/share"}) {
      std::error_code ec;
      // Because of skip_permission_denied and the error_code overloads, an unreadable directory
      // does not throw. An error opening a root, or on any later step, ends that root's walk and
      // keeps what was gathered so far.
      std::filesystem::recursive_directory_iterator it(
          root, std::filesystem::directory_options::skip_permission_denied, ec);
      for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        // Paths are made relative to /usr with forward slashes: "/usr/include/stdio.h" becomes
        // "include/stdio.h". Everything that is not a directory is kept.
        out.push_back(it->path().lexically_relative("/usr").generic_string());
      }
    }
    return out;
  }();
  return paths;
}

filetypes::FileTypeMatcher default_matcher() {
  filetypes::FileTypeMatcherBuilder builder;
  builder.add_default_types();
  // Selects every type the builder defines, so a name is matched if any default type matches it;
  // value() expects the build to succeed.
  for (const std::string& name : builder.defined_names()) builder.select_type(name);
  return filetypes::build_file_type_matcher(builder).value();
}

// The file names of every step-th path that is not hidden.
std::vector<std::string_view> visible_names(std::size_t step) {
  std::vector<std::string_view> names;
  const auto& paths = tree_paths();
  for (std::size_t i = 0; i < paths.size(); i += step) {
    // Hidden paths yield no name and are dropped. With step 10, only paths 0, 10, 20 and so on are
    // considered.
    if (auto name = brisq::visible_file_name(paths[i])) names.push_back(*name);
  }
  return names;
}

void run_filter(benchmark::State& state, brisq::FilterKind kind) {
  // One filter of each kind, shared by every benchmark thread as the indexing threads share it.
  static const std::array<std::unique_ptr<brisq::Filter>, 3> filters = {
      brisq::make_filter(brisq::FilterKind::no_filter),
      brisq::make_filter(brisq::FilterKind::hidden_file_filter),
      brisq::make_filter(brisq::FilterKind::ripgrep_default_filter)};
  // The kind's numeric value indexes the array, so the array must stay in the enum's order.
  const brisq::Filter* filter = filters[static_cast<std::size_t>(kind)].get();
  const auto& paths = tree_paths();
  std::size_t accepted = 0;
  for (auto _ : state) {
    // Reset on each pass, so the reported count is that of one full pass over the paths, not a sum
    // over iterations.
    accepted = 0;
    for (const std::string& p : paths) accepted += filter->accept(p);
    benchmark::DoNotOptimize(accepted);
  }
  // One item is one path tested, so items per second reads as paths per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
  // Every thread reports the same totals; kAvgThreads divides the summed counter by the thread
  // count so it shows one pass's figure.
  state.counters["paths"] =
      benchmark::Counter(static_cast<double>(paths.size()), benchmark::Counter::kAvgThreads);
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgThreads);
}

void BM_RipgrepDefaultFilter(benchmark::State& state) {
  run_filter(state, brisq::FilterKind::ripgrep_default_filter);
}
// One thread and eight, in real time, show how a single shared filter scales.
BENCHMARK(BM_RipgrepDefaultFilter)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_HiddenFileFilter(benchmark::State& state) {
  run_filter(state, brisq::FilterKind::hidden_file_filter);
}
BENCHMARK(BM_HiddenFileFilter)->Unit(benchmark::kMillisecond);

// The file-name test alone.
void BM_MatchFileType(benchmark::State& state) {
  // The matcher and names are built before the timed loop, so setup is not measured.
  auto matcher = default_matcher();
  std::vector<std::string_view> names = visible_names(1);
  for (auto _ : state) {
    std::size_t matched = 0;
    for (std::string_view name : names) matched += matcher.match_file_type(name);
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_MatchFileType)->Unit(benchmark::kMillisecond);

// The baseline the glob set replaces: every one of the 576 globs tried in turn.
void BM_GlobByGlob(benchmark::State& state) {
  auto matcher = default_matcher();
  const filetypes::GlobSet& set = matcher.glob_set();
  std::vector<std::string_view> names = visible_names(10);  // the baseline is slow
  for (auto _ : state) {
    std::size_t accepted = 0;
    for (std::string_view name : names) {
      for (uint32_t i = 0; i < set.size(); ++i) {
        // Stops at the first glob that matches. A name that matches none tries every glob in the
        // set.
        if (set.glob(i).matches(name)) {
          ++accepted;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  // Counts the set's globs by kind, reported beside the timing.
  auto census = set.census();
  state.counters["literal"] = static_cast<double>(census.literal);
  state.counters["suffix"] = static_cast<double>(census.suffix);
  state.counters["prefix"] = static_cast<double>(census.prefix);
  state.counters["general"] = static_cast<double>(census.general);
}
BENCHMARK(BM_GlobByGlob)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
