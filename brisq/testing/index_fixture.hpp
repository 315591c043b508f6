/*
 * Lets tests feed postings from memory into write_disk_index and inspect the result. A
 * vector-backed stream can put an error item at a chosen position. read_bytes and names_in read
 * files and folders without throwing. write_index reports a write error as a test failure and
 * returns a default directory.
 */
#pragma once

// Helpers for tests that write and open real index directories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brisq/commit_id.hpp"
#include "brisq/index_files/index_writer.hpp"
#include "brisq/postings/posting_stream.hpp"
#include "platform/files.hpp"

namespace brisq::testing {

// A posting stream over lists held in memory; an error item when `fail_at` is reached.
class VectorPostingStream : public PostingStream {
 public:
  explicit VectorPostingStream(std::vector<std::pair<uint32_t, std::vector<uint32_t>>> lists,
                               size_t fail_at = SIZE_MAX)
      : lists_{std::move(lists)}, fail_at_{fail_at} {}

  std::optional<platform::Result<PostingList>> next() override {
    // The error takes the place of the list at fail_at. With three lists and fail_at 1 the stream
    // gives list 0, the error, list 2 and then the end.
    if (next_ == fail_at_) {
      ++next_;
      return platform::Result<PostingList>(platform::fail("spill file went missing"));
    }
    if (next_ >= lists_.size()) return std::nullopt;
    auto& [hash, ids] = lists_[next_++];
    PostingList list{hash, {}};
    for (uint32_t id : ids) list.doc_ids.push_back(id);
    return platform::Result<PostingList>(std::move(list));
  }

 private:
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> lists_;
  size_t fail_at_;
  size_t next_ = 0;
};

using Lists = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

inline std::unique_ptr<PostingStream> stream(Lists lists, size_t fail_at = SIZE_MAX) {
  return std::make_unique<VectorPostingStream>(std::move(lists), fail_at);
}

inline CommitId commit_of(uint8_t byte) {
  CommitId id;
  id.fill(byte);
  return id;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // A missing or unreadable directory gives an empty list instead of throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The hasher name recorded by every index these helpers write.
inline const char* kHasher = "github-sparse-freq";

// Writes a full index (or a layered one, given a base) and fails the test on an error.
inline IndexDirectory write_index(const std::filesystem::path& cache, const CommitId& commit,
                                  std::vector<std::string> paths, Lists lists = {},
                                  std::optional<CommitId> base = std::nullopt,
                                  uint64_t revision = 1) {
  auto written = write_disk_index(cache, commit, revision, std::move(paths),
                                  stream(std::move(lists)), kHasher, base);
  if (!written) ADD_FAILURE() << written.error().full();
  // A default IndexDirectory after a failure lets the test go on to its other checks.
  return written ? *written : IndexDirectory{};
}

}  // namespace brisq::testing
