/*
 * Reads git commit-graph data, either a single objects/info/commit-graph file or a chain of layer
 * files, and checks each layer's header, SHA-1 trailer, chunk table, fanout, ordered ids and list
 * of base graphs. Layers are stacked base first, and each gets a first_position so that positions
 * run across the whole stack. position_of searches each layer's fanout bucket for a commit id, and
 * first_parent_count follows first-parent positions down through the layers while checking ranges,
 * levels and cycles. maps_ keeps the mapped files alive for as long as the layer spans point into
 * them.
 */
#include "brisq/git/commit_graph.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace brisq::git {
namespace {

using platform::fail;
using Bytes = std::span<const uint8_t>;
using Checksum = std::array<uint8_t, 20>;

constexpr size_t kHashSize = 20;
constexpr size_t kHeaderSize = 8;
constexpr size_t kChunkEntrySize = 12;
constexpr size_t kFanoutSize = 256 * 4;
// A CDAT entry is the 20-byte tree id, two 4-byte parent positions and an 8-byte field whose top
// 30 bits are the topological level and whose rest is the commit time.
constexpr size_t kCommitDataSize = kHashSize + 16;
constexpr uint32_t kNoParent = 0x70000000;
// git's own limit on positions: the parent values from 0x70000000 up mean something else.
constexpr uint64_t kMaxCommits = kNoParent - 1;
// Topological levels stop growing here; equal levels are then no sign of damage.
constexpr uint32_t kMaxLevel = 0x3FFFFFFF;

constexpr uint32_t chunk_id(const char (&name)[5]) {
  // Packs four ASCII characters big-endian, so "OIDF" becomes 0x4F494446.
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kFanoutChunk = chunk_id("OIDF");
constexpr uint32_t kLookupChunk = chunk_id("OIDL");
constexpr uint32_t kCommitDataChunk = chunk_id("CDAT");
constexpr uint32_t kBaseChunk = chunk_id("BASE");

// Indexes through the span, so at and the following three bytes must lie inside bytes.
uint32_t be32(Bytes bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         uint32_t(bytes[at + 3]);
}
uint64_t be64(Bytes bytes, size_t at) {
  return uint64_t(be32(bytes, at)) << 32 | be32(bytes, at + 4);
}

platform::Result<Checksum> sha1(Bytes bytes) {
  Checksum out;
  unsigned int size = 0;
  // Fails when the digest cannot be computed or does not come out at 20 bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha1(), nullptr) != 1 ||
      size != out.size()) {
    return fail("SHA-1 is not available");
  }
  return out;
}

std::string hex(Bytes bytes) {
  // Copies up to 20 bytes into a zeroed id, only to print it in messages.
  CommitId id{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), id.size()), id.begin());
  return to_hex(id);
}

// The chain file's checksums, one line of 40 hex digits each.
platform::Result<std::vector<Checksum>> parse_chain(std::string_view text) {
  std::vector<Checksum> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    auto id = parse_hex_id(text.substr(0, end));
    // Every line, including an empty one in the middle, must parse as an id.
    if (!id) return fail("commit-graph chain holds a line that is not a checksum");
    out.push_back(*id);
    // Taking the smaller value moves past the last line whether or not it ends with a newline.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  if (out.empty()) return fail("commit-graph chain is empty");
  return out;
}

platform::Result<platform::MappedFile> map_file(const std::filesystem::path& path) {
  // The descriptor closes on return, while the mapping stays usable.
  auto fd = TRY(platform::open_read(path));
  return platform::MappedFile::map_read(fd.get());
}

}  // namespace

platform::Result<CommitGraph::Layer> CommitGraph::read_layer(Bytes bytes, uint32_t index,
                                                             std::span<const Checksum> below) {
  // The smallest layer is the 8-byte header, the terminating 12-byte table entry and the 20-byte
  // trailer, 40 bytes in all.
  if (bytes.size() < kHeaderSize + kChunkEntrySize + kHashSize) {
    return fail(fmt::format("commit-graph is too short ({} bytes)", bytes.size()));
  }
  if (std::memcmp(bytes.data(), "CGPH", 4) != 0) return fail("commit-graph signature is wrong");
  if (bytes[4] != 1) return fail(fmt::format("commit-graph version {} is not known", bytes[4]));
  if (bytes[5] != 1)
    return fail(fmt::format("commit-graph hash version {} is not SHA-1", bytes[5]));
  const size_t chunks = bytes[6];
  // Byte 7 counts the base graphs, which must equal the number of layers already read below this
  // one.
  if (bytes[7] != below.size()) {
    return fail(fmt::format("commit-graph layer {} names {} base graphs", index, bytes[7]));
  }

  const size_t body_end = bytes.size() - kHashSize;
  // The checksum covers everything but the final 20 bytes, which hold it.
  auto checksum = TRY(sha1(bytes.first(body_end)));
  if (!std::equal(checksum.begin(), checksum.end(), bytes.begin() + body_end)) {
    return fail("commit-graph checksum does not match its content");
  }

  // The table has chunks + 1 entries, and the final one has id 0; with 3 chunks the table ends at
  // 8 + 4 × 12 = 56.
  const size_t table_end = kHeaderSize + (chunks + 1) * kChunkEntrySize;
  if (table_end > body_end) return fail("commit-graph chunk table runs past the end");
  Layer layer;
  std::optional<Bytes> base;
  bool seen_fanout = false;
  for (size_t i = 0; i < chunks; ++i) {
    size_t at = kHeaderSize + i * kChunkEntrySize;
    uint32_t id = be32(bytes, at);
    // A chunk's end is the offset in the next table entry, which for the last chunk is the
    // terminating entry.
    uint64_t start = be64(bytes, at + 4), end = be64(bytes, at + 4 + kChunkEntrySize);
    if (id == 0) return fail("commit-graph chunk table has an entry of id 0 before its end");
    // A chunk must lie between the end of the table and the trailer.
    if (start < table_end || end < start || end > body_end) {
      return fail(
          fmt::format("commit-graph chunk {:08x} lies at bad offsets {}..{}", id, start, end));
    }
    for (size_t j = 0; j < i; ++j) {
      if (be32(bytes, kHeaderSize + j * kChunkEntrySize) == id) {
        return fail(fmt::format("commit-graph chunk {:08x} appears twice", id));
      }
    }
    Bytes chunk = bytes.subspan(start, end - start);
    if (id == kFanoutChunk) {
      layer.fanout = chunk;
      seen_fanout = true;
    } else if (id == kLookupChunk) {
      layer.ids = chunk;
    } else if (id == kCommitDataChunk) {
      layer.commit_data = chunk;
    } else if (id == kBaseChunk) {
      // Chunks with other ids pass these checks and are otherwise ignored.
      base = chunk;
    }
  }
  const size_t last = kHeaderSize + chunks * kChunkEntrySize;
  if (be32(bytes, last) != 0) return fail("commit-graph chunk table does not end with id 0");
  // The terminating offset has to be body_end, so the last chunk reaches the trailer.
  if (be64(bytes, last + 4) != body_end)
    return fail("commit-graph chunks do not end at the trailer");

  if (!seen_fanout || layer.fanout.size() != kFanoutSize) {
    return fail("commit-graph fanout chunk is missing or of the wrong size");
  }
  // The 256 big-endian fanout values count the ids whose first byte is at most b; they never
  // decrease, and the last value is the layer's commit count.
  uint32_t previous = 0;
  for (size_t b = 0; b < 256; ++b) {
    uint32_t value = be32(layer.fanout, 4 * b);
    if (value < previous) return fail("commit-graph fanout decreases");
    previous = value;
  }
  const uint64_t count = previous;
  if (layer.ids.size() != count * kHashSize) {
    return fail(fmt::format("commit-graph id chunk does not hold {} ids", count));
  }
  if (layer.commit_data.size() != count * kCommitDataSize) {
    return fail(fmt::format("commit-graph commit data chunk does not hold {} commits", count));
  }
  // The ids must be strictly ascending and agree with the fanout, or a lookup could
  // miss a commit that is there.
  for (uint64_t i = 0; i < count; ++i) {
    Bytes id = layer.ids.subspan(i * kHashSize, kHashSize);
    if (i > 0 && std::memcmp(id.data() - kHashSize, id.data(), kHashSize) >= 0) {
      return fail("commit-graph ids are not in ascending order");
    }
    // An id with first byte k belongs in [fanout[k-1], fanout[k]); with fanout[0x11] of 5 and
    // fanout[0x12] of 8, an id starting 0x12 must sit at index 5, 6 or 7.
    uint32_t up_to = id[0] == 0 ? 0 : be32(layer.fanout, 4 * (id[0] - 1));
    if (i < up_to || i >= be32(layer.fanout, 4 * id[0])) {
      return fail("commit-graph fanout does not match its ids");
    }
  }

  // The bottom layer may have no BASE chunk or an empty one; every higher layer needs one with
  // exactly 20 bytes per layer below, listed in stack order.
  if (below.empty() ? base && !base->empty() : !base || base->size() != below.size() * kHashSize) {
    return fail(
        fmt::format("commit-graph layer {} does not list its {} base graphs", index, below.size()));
  }
  for (size_t i = 0; i < below.size(); ++i) {
    if (!std::equal(below[i].begin(), below[i].end(), base->begin() + i * kHashSize)) {
      return fail(fmt::format("commit-graph layer {} names base {} instead of {}", index,
                              hex(base->subspan(i * kHashSize, kHashSize)), hex(below[i])));
    }
  }
  // The count fits in 32 bits because it comes from a 32-bit fanout value.
  layer.count = static_cast<uint32_t>(count);
  return layer;
}

platform::Result<CommitGraph> CommitGraph::from_layers(std::vector<Bytes> files) {
  CommitGraph graph;
  std::vector<Checksum> below;
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // files come base first, and each layer is checked against the trailers of every layer below
    // it.
    auto layer = TRY(read_layer(files[i], static_cast<uint32_t>(i), below));
    // first_position is the number of commits in the lower layers: layers of 100 and 30 commits
    // give positions 0 to 99 and 100 to 129, for a total of 130.
    layer.first_position = static_cast<uint32_t>(total);
    total += layer.count;
    if (total > kMaxCommits) return fail("commit-graph holds more commits than positions allow");
    Checksum own;
    // read_layer has already required at least 40 bytes, so the trailer is there to copy.
    std::copy_n(files[i].end() - kHashSize, kHashSize, own.begin());
    below.push_back(own);
    graph.layers_.push_back(layer);
  }
  graph.total_ = static_cast<uint32_t>(total);
  return graph;
}

platform::Result<std::optional<CommitGraph>> CommitGraph::open(
    const std::filesystem::path& objects_dir) {
  auto info = objects_dir / "info";
  std::vector<platform::MappedFile> maps;
  std::vector<Checksum> names;
  // A single commit-graph file takes precedence over a chain; when neither exists the result is
  // nullopt rather than an error.
  if (platform::exists(info / "commit-graph")) {
    maps.push_back(TRY(map_file(info / "commit-graph")));
  } else if (auto chain_path = info / "commit-graphs" / "commit-graph-chain";
             platform::exists(chain_path)) {
    names = TRY(parse_chain(TRY(platform::read_file(chain_path))));
    for (const auto& name : names) {
      maps.push_back(TRY(map_file(info / "commit-graphs" / ("graph-" + to_hex(name) + ".graph"))));
    }
  } else {
    return std::nullopt;
  }

  std::vector<Bytes> files;
  for (size_t i = 0; i < maps.size(); ++i) {
    files.push_back(maps[i].bytes());
    // A chain names each file by its checksum.
    if (!names.empty() &&
        (files[i].size() < kHashSize ||
         !std::equal(names[i].begin(), names[i].end(), files[i].end() - kHashSize))) {
      return fail(
          fmt::format("commit-graph file graph-{}.graph has another checksum", to_hex(names[i])));
    }
  }
  auto graph = TRY(from_layers(std::move(files)));
  // The mappings move into the graph, as the layer spans point into them.
  graph.maps_ = std::move(maps);
  return std::optional<CommitGraph>(std::move(graph));
}

std::optional<uint32_t> CommitGraph::position_of(const CommitId& commit) const {
  // Layers are searched base first; within each, the fanout narrows the search to ids sharing the
  // commit's first byte before a binary search, and a match is returned as a position across the
  // stack.
  for (const auto& layer : layers_) {
    uint32_t lo = commit[0] == 0 ? 0 : be32(layer.fanout, 4 * (commit[0] - 1));
    uint32_t hi = be32(layer.fanout, 4 * commit[0]);
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int order = std::memcmp(layer.ids.data() + size_t{mid} * kHashSize, commit.data(), kHashSize);
      if (order == 0) return layer.first_position + mid;
      if (order < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  return std::nullopt;
}

platform::Result<std::optional<uint64_t>> CommitGraph::first_parent_count(
    const CommitId& commit) const {
  auto start = position_of(commit);
  // A commit not found in any layer gives nullopt, not an error.
  if (!start) return std::nullopt;
  uint32_t position = *start;
  uint64_t count = 1;
  size_t layer = layers_.size() - 1;
  while (true) {
    while (position < layers_[layer].first_position) --layer;
    const Layer& in = layers_[layer];
    Bytes data = in.commit_data.subspan(size_t{position - in.first_position} * kCommitDataSize,
                                        kCommitDataSize);
    // Offset 20 of the CDAT entry is the first parent's position.
    uint32_t parent = be32(data, kHashSize);
    // The starting commit counts itself, so a root commit gives 1, and a commit whose parent is a
    // root gives 2.
    if (parent == kNoParent) return count;
    // A parent lives in the same graph or one below, never above.
    if (parent >= in.first_position + in.count) {
      return fail(fmt::format("commit-graph parent position {} is out of range", parent));
    }
    // Levels, where recorded (0 is "not computed"), fall strictly along parents; the step
    // bound catches a cycle among unrecorded ones.
    uint32_t level = be32(data, kHashSize + 8) >> 2;
    size_t parent_layer = layer;
    while (parent < layers_[parent_layer].first_position) --parent_layer;
    const Layer& parent_in = layers_[parent_layer];
    uint32_t parent_level =
        be32(parent_in.commit_data,
             size_t{parent - parent_in.first_position} * kCommitDataSize + kHashSize + 8) >>
        2;
    // The check is skipped when either level is 0 or the commit's level sits at the kMaxLevel cap.
    bool recorded = level != 0 && parent_level != 0 && level != kMaxLevel;
    if (recorded && parent_level >= level) {
      return fail(
          fmt::format("commit-graph level does not fall from position {} to {}", position, parent));
    }
    // A chain longer than the total number of commits must revisit a position.
    if (++count > total_) return fail("commit-graph first-parent chain runs in a cycle");
    position = parent;
    layer = parent_layer;
  }
}

}  // namespace brisq::git
