#pragma once

// A realistic hash stream for the posting-map benchmarks: the text of the
// system's C and C++ headers, each file turned into the sorted distinct hashes
// of its lines' 3- and 4-byte windows (about as many n-grams per byte as the
// sparse schemes give, with the same skew: common n-grams recur everywhere).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace brisq::bench {

inline uint32_t window_hash(std::string_view bytes) {
  uint32_t h = 2166136261u;  // FNV-1a, then a finalizer to spread the bits
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

inline void file_hashes(std::string_view text, std::vector<uint32_t>& out) {
  out.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    for (size_t width : {3, 4}) {
      for (size_t i = 0; i + width <= line.size(); ++i) {
        out.push_back(window_hash(line.substr(i, width)));
      }
    }
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The corpus as the sorted distinct hashes of each file.
struct HashedCorpus {
  std::vector<std::vector<uint32_t>> files;
  uint64_t hashes = 0;
};

// The first byte_budget bytes of /usr/include, file by file in path order,
// hashed one file at a time so that only the hashes stay in memory.
inline HashedCorpus hash_corpus(size_t byte_budget) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->file_size(ec) <= (2u << 20)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  HashedCorpus out;
  std::vector<uint32_t> scratch;
  size_t bytes = 0;
  for (const auto& path : paths) {
    if (bytes >= byte_budget) break;
    auto text = platform::read_file(path);
    if (!text || text->empty()) continue;
    bytes += text->size();
    file_hashes(*text, scratch);
    out.files.emplace_back(scratch.begin(), scratch.end());
    out.hashes += scratch.size();
  }
  return out;
}

// Peak resident set of this process, from /proc/self/status (VmHWM), in KiB.
inline uint64_t peak_rss_kib() {
  auto status = platform::read_file("/proc/self/status");
  if (!status) return 0;
  size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status->substr(at + 6));
}

}  // namespace brisq::bench
