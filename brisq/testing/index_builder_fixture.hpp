#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "brisq/indexing/builder_state.hpp"
#include "brisq/indexing/filter.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "brisq/postings/segment_merger.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq::testing {

// A scheme simple enough to predict: one hash per 3-byte window of a line.
class WindowHashes final : public NgramAlgorithm {
 public:
  std::string_view name() const override { return "test-windows"; }
  void sparse_ngram_hashes(std::string_view data, std::vector<uint32_t>& out) const override {
    for (size_t i = 0; i + 3 <= data.size(); ++i) out.push_back(hash(data.substr(i, 3)));
  }
  // Queries are not what these tests look at.
  NgramTexts sparse_ngram_texts(std::string_view) const override { return {}; }
  std::vector<uint32_t> covering_ngram_hashes(std::string_view) const override { return {}; }
  NgramTexts covering_ngram_texts(std::string_view) const override { return {}; }
  std::unique_ptr<NgramAlgorithm> clone_box() const override {
    return std::make_unique<WindowHashes>();
  }
  static uint32_t hash(std::string_view bytes) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
  }
  // The hashes the lines of a file should give.
  static std::set<uint32_t> of_lines(const std::vector<std::string>& lines) {
    std::set<uint32_t> out;
    for (const auto& line : lines) {
      for (size_t i = 0; i + 3 <= line.size(); ++i) out.insert(hash(line.substr(i, 3)));
    }
    return out;
  }
};

// Accepts every path (or every path without `reject` in it) and records the
// paths it was asked about, in order.
class RecordingFilter final : public Filter {
 public:
  explicit RecordingFilter(std::string reject = {}) : reject_(std::move(reject)) {}
  bool accept(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(path);
    return reject_.empty() || path.find(reject_) == std::string_view::npos;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::string reject_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

// A builder spilling to its own temporary cache directory.
struct TestBuilder {
  platform::testing::TempDir cache;
  std::unique_ptr<IndexBuilder> builder;

  // memory_limit 0: never spills; otherwise taken as given, so tiny limits spill often.
  explicit TestBuilder(uint64_t memory_limit = 0) {
    auto dir = create_spill_dir(cache.held());
    EXPECT_TRUE(dir);
    builder =
        std::make_unique<IndexBuilder>(cache.path(), CommitId{}, std::make_unique<WindowHashes>(),
                                       std::move(*dir), memory_limit ? memory_limit : UINT64_MAX);
  }

  // Every document path with the hashes that list it, after the merge.
  std::map<std::string, std::set<uint32_t>> postings_by_path() {
    auto paths = builder->document_paths();
    std::map<std::string, std::set<uint32_t>> out;
    for (const auto& path : paths) out[path];
    auto merged = into_segment_merger(builder->spillable());
    EXPECT_TRUE(merged) << merged.error().full();
    if (!merged) return out;
    while (auto item = (*merged)->next()) {
      EXPECT_TRUE(*item) << item->error().full();
      if (!*item) break;
      for (uint32_t id : (*item)->doc_ids) out[paths.at(id)].insert((*item)->hash);
    }
    return out;
  }
};

}  // namespace brisq::testing
