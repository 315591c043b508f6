#pragma once

// The commit-graph files git writes beside a repository's objects: every commit's
// parents as positions in one sorted list, so a history walk reads no commit object.
//
// One graph file (git's commit-graph format, version 1); integers big-endian:
//   header, 8 bytes: "CGPH" | u8 version 1 | u8 hash version (1: SHA-1) | u8 chunk count C
//                    | u8 base graph count B
//   chunk table, (C + 1) × 12 bytes: 4-byte chunk id | u64 offset of the chunk in the file;
//                    the last entry has id 0 and the offset where the last chunk ends.
//                    Chunks follow one another, so a chunk ends where the next begins.
//   chunks, any order, each id at most once:
//     "OIDF" 256 × u32: entry b counts the commits whose id's first byte is at most b;
//            entry 255 is the commit count N of this file
//     "OIDL" N × 20: the commit ids, strictly ascending
//     "CDAT" N × 36: per commit, in OIDL order: root tree id (20) | u32 first parent
//            | u32 second parent | u32 topological level << 2 | commit time high bits
//            | u32 commit time low bits. A parent is a position (below); 0x70000000
//            means none; a second parent with the top bit set indexes "EDGE".
//     "EDGE" u32 list of the further parents of merges with more than two (optional)
//     "BASE" B × 20: the checksums of the graphs below this one in a chain, lowest first
//     others (generation data, Bloom filters) are not read here
//   trailer: the SHA-1 of everything before it (20 bytes).
//
// Positions run over a whole chain: the i-th commit of a file is at position i plus the
// commit counts of all graphs below it. A single file is a chain of one.
//
// Where git puts them, under the objects directory:
//   info/commit-graph                      a single graph; used when present
//   info/commit-graphs/commit-graph-chain  otherwise: the checksums of a chain's graphs,
//                                          40 hex digits a line, lowest graph first, each
//                                          the file info/commit-graphs/graph-{hex}.graph
//
// Example: a root commit A (tree T) and its child B, ids 0x11… and 0x22…, no parent
// recorded for A: OIDF has 0 up to entry 0x10, 1 from 0x11, 2 from 0x22; OIDL is
// 11… 22…; CDAT holds T | 70000000 | 70000000 | 00000004 | time for A and
// T' | 00000000 | 70000000 | 00000008 | time for B (A at position 0, levels 1 and 2).
//
// Every offset, size, count, order and the checksum are checked before a graph is
// used, and parents are checked as the walk meets them; whatever fails makes the
// caller read the commits themselves instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "brisq/commit_id.hpp"
#include "platform/error.hpp"
#include "platform/mmap.hpp"

namespace brisq::git {

class CommitGraph {
 public:
  // The graph of `objects_dir`: the single file when present, else the chain. Nothing
  // when the repository has neither; an error when a file is unreadable or fails a check.
  static platform::Result<std::optional<CommitGraph>> open(
      const std::filesystem::path& objects_dir);

  // A chain from the bytes of its graphs, lowest first (each must outlive the graph).
  static platform::Result<CommitGraph> from_layers(std::vector<std::span<const uint8_t>> layers);

  // Commits on the first-parent chain from `commit`, itself included. Nothing when the
  // graph does not hold the commit; an error when a parent on the chain is out of
  // range or the chain does not descend.
  platform::Result<std::optional<uint64_t>> first_parent_count(const CommitId& commit) const;

  uint64_t commit_count() const { return total_; }

 private:
  // One file of the chain, checked.
  struct Layer {
    std::span<const uint8_t> fanout;       // 256 × u32
    std::span<const uint8_t> ids;          // N × 20
    std::span<const uint8_t> commit_data;  // N × 36
    uint32_t first_position = 0;           // commits in the graphs below
    uint32_t count = 0;
  };
  static platform::Result<Layer> read_layer(std::span<const uint8_t> bytes, uint32_t index,
                                            std::span<const std::array<uint8_t, 20>> below);
  std::optional<uint32_t> position_of(const CommitId& commit) const;

  std::vector<platform::MappedFile> maps_;  // the files the layers view, when opened from disk
  std::vector<Layer> layers_;
  uint32_t total_ = 0;
};

}  // namespace brisq::git
