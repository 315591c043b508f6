#include "brisq/git/commit_graph.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "brisq/git/git.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"

namespace brisq::git {
namespace {

using platform::testing::must;

using testing::GitSandbox;
using Bytes = std::vector<uint8_t>;

// A history made by git fast-import: a first-parent chain of `length` commits with a
// side branch merged every tenth commit and one octopus merge of three side commits.
std::filesystem::path make_history(const GitSandbox& sb, const std::string& name, int length) {
  auto repo = sb.init(name);
  std::string stream;
  int mark = 0;
  auto commit = [&](const std::string& branch, int from, std::vector<int> merges) {
    ++mark;
    stream += fmt::format(
        "commit refs/heads/{}\nmark :{}\ncommitter T <t@example.com> {} +0000\ndata 2\nc\n", branch,
        mark, 1700000000 + mark);
    if (from) stream += fmt::format("from :{}\n", from);
    for (int m : merges) stream += fmt::format("merge :{}\n", m);
    stream +=
        fmt::format("M 644 inline f.txt\ndata {}\n{}\n", std::to_string(mark).size() + 1, mark);
    return mark;
  };
  int head = commit("main", 0, {});
  for (int i = 1; i < length; ++i) {
    if (i % 10 == 0) {
      int side = commit("side", head, {});
      side = commit("side", side, {});
      head = commit("main", head, {side});
    } else if (i == length / 2 + 1) {
      int a = commit("a", head, {}), b = commit("b", head, {}), c = commit("c", head, {});
      head = commit("main", a, {b, c});
    } else {
      head = commit("main", head, {});
    }
  }
  sb.git(repo, {"fast-import", "--quiet"}, stream);
  sb.git(repo, {"reset", "-q", "--hard", "main"});
  return repo;
}

uint64_t git_count(const GitSandbox& sb, const std::filesystem::path& repo,
                   const std::string& rev) {
  return std::stoull(sb.git(repo, {"rev-list", "--first-parent", "--count", rev}));
}

Bytes read_bytes(const std::filesystem::path& path) {
  auto text = must(platform::read_file(path));
  return Bytes(text.begin(), text.end());
}

// git writes its graph files read-only and replaces them whole; so does a test, which then
// needs no right but the folder's to change one.
void replace_file(const std::filesystem::path& path, std::string_view text) {
  must(platform::remove_file(path));
  must(platform::write_file(path, text));
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Replaces the trailer with the checksum of what precedes it, so that a damaged file
// reaches the checks behind the checksum.
void reseal(Bytes& bytes) {
  if (bytes.size() < 20) return;
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size() - 20, bytes.data() + bytes.size() - 20, &size,
                       EVP_sha1(), nullptr),
            1);
}

uint32_t get32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}
void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Where a chunk starts, from the chunk table; 0 when absent.
size_t chunk_offset(const Bytes& bytes, const char (&id)[5]) {
  for (size_t at = 8; at + 12 <= bytes.size(); at += 12) {
    if (std::memcmp(&bytes[at], id, 4) == 0) {
      return static_cast<size_t>(uint64_t(get32(bytes, at + 4)) << 32 | get32(bytes, at + 8));
    }
    if (get32(bytes, at) == 0) break;
  }
  return 0;
}
// The chunk table entry of a chunk.
size_t chunk_entry(const Bytes& bytes, const char (&id)[5]) {
  for (size_t at = 8; at + 12 <= bytes.size(); at += 12) {
    if (std::memcmp(&bytes[at], id, 4) == 0) return at;
  }
  return 0;
}

class CommitGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = make_history(sb, "repo", 60);
    sb.git(repo, {"commit-graph", "write", "--reachable"});
    graph_path = repo / ".git/objects/info/commit-graph";
    original = read_bytes(graph_path);
    head = sb.id(repo, "HEAD");
    expected = git_count(sb, repo, "HEAD");
  }

  // The first-parent chain of this commit's position in a graph.
  size_t commit_data_of(const Bytes& bytes, const CommitId& id) {
    size_t ids = chunk_offset(bytes, "OIDL");
    uint32_t count = get32(bytes, chunk_offset(bytes, "OIDF") + 255 * 4);
    for (uint32_t i = 0; i < count; ++i) {
      if (std::memcmp(&bytes[ids + 20 * i], id.data(), 20) == 0) {
        return chunk_offset(bytes, "CDAT") + 36 * size_t{i};
      }
    }
    ADD_FAILURE() << "commit not in graph";
    return 0;
  }

  GitSandbox sb;
  std::filesystem::path repo, graph_path;
  Bytes original;
  CommitId head{};
  uint64_t expected = 0;
};

TEST_F(CommitGraphTest, CountsMatchGit) {
  auto graph = CommitGraph::open(repo / ".git/objects");
  ASSERT_TRUE(graph && *graph) << (graph ? "no graph" : graph.error().full());
  EXPECT_EQ((*graph)->commit_count(), std::stoull(sb.git(repo, {"rev-list", "--all", "--count"})));
  for (std::string rev :
       {"HEAD", "HEAD~1", "HEAD~9", "HEAD~9^2", "HEAD~28", "HEAD~28^3", "main~59", "side"}) {
    EXPECT_EQ(must((*graph)->first_parent_count(sb.id(repo, rev))), git_count(sb, repo, rev))
        << rev;
  }
  // Neither a tree nor an unknown id is in the graph.
  EXPECT_EQ(must((*graph)->first_parent_count(sb.id(repo, "HEAD^{tree}"))), std::nullopt);
  CommitId unknown;
  unknown.fill(0xff);
  EXPECT_EQ(must((*graph)->first_parent_count(unknown)), std::nullopt);

  // No graph at all.
  auto bare = sb.init("empty");
  auto none = CommitGraph::open(bare / ".git/objects");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A graph that passes every check is what the history count reads: here one that
// records the root as HEAD's first parent, so that the count shows where it came from.
TEST_F(CommitGraphTest, HistoryCountReadsTheGraph) {
  Bytes edited = original;
  size_t root_data =
      commit_data_of(edited, sb.id(repo, sb.git(repo, {"rev-list", "--max-parents=0", "HEAD"})));
  uint32_t root = static_cast<uint32_t>((root_data - chunk_offset(edited, "CDAT")) / 36);
  put32(edited, commit_data_of(edited, head) + 20, root);
  reseal(edited);
  write_bytes(graph_path, edited);
  auto handle = must(must(Repository::open(repo)).handle());
  EXPECT_EQ(must(handle.first_parent_count(head)), 2u);
  // Not for a shallow clone, where only the objects know the boundary.
  must(platform::write_file(repo / ".git/shallow", to_hex(sb.id(repo, "HEAD~2")) + "\n"));
  auto shallow = must(must(Repository::open(repo)).handle());
  EXPECT_EQ(must(shallow.first_parent_count(head)), 3u);
  must(platform::remove_file(repo / ".git/shallow"));

  // Commits made after the graph was written are read from their objects until the
  // chain reaches the graph.
  for (int i = 0; i < 3; ++i) {
    GitSandbox::write(repo / "later.txt", std::to_string(i));
    sb.commit(repo);
  }
  EXPECT_EQ(must(handle.first_parent_count(sb.id(repo, "HEAD"))), 5u);
}

// Each damaged copy fails the reader, or its walk, and the history count falls back to
// the objects with the same answer.
TEST_F(CommitGraphTest, DamagedGraphsFallBackToTheWalk) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    bool reseal;
    bool fails_open;  // else the walk from HEAD fails
  };
  const size_t head_data = commit_data_of(original, head);
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, false, true},
      {"header only", [](Bytes& b) { b.resize(8); }, false, true},
      {"truncated by one byte", [](Bytes& b) { b.pop_back(); }, false, true},
      {"truncated chunk data", [&](Bytes& b) { b.resize(chunk_offset(b, "CDAT") + 40); }, true,
       true},
      {"bad checksum", [](Bytes& b) { b.back() ^= 1; }, false, true},
      {"flipped content byte", [&](Bytes& b) { b[chunk_offset(b, "CDAT") + 3] ^= 0x10; }, false,
       true},
      {"signature", [](Bytes& b) { b[0] = 'X'; }, true, true},
      {"version", [](Bytes& b) { b[4] = 2; }, true, true},
      {"SHA-256 hash version", [](Bytes& b) { b[5] = 2; }, true, true},
      {"base graph count", [](Bytes& b) { b[7] = 1; }, true, true},
      {"chunk count too large", [](Bytes& b) { b[6] = 200; }, true, true},
      {"chunk offset past the end",
       [&](Bytes& b) { put32(b, chunk_entry(b, "OIDL") + 8, 0xFFFFFF00); }, true, true},
      {"chunk offset inside the table", [&](Bytes& b) { put32(b, chunk_entry(b, "OIDL") + 8, 10); },
       true, true},
      {"chunk offset high word", [&](Bytes& b) { put32(b, chunk_entry(b, "CDAT") + 4, 1); }, true,
       true},
      {"duplicate chunk id", [&](Bytes& b) { std::memcpy(&b[chunk_entry(b, "CDAT")], "OIDL", 4); },
       true, true},
      {"missing fanout", [&](Bytes& b) { std::memcpy(&b[chunk_entry(b, "OIDF")], "XXXX", 4); },
       true, true},
      {"zero chunk id early", [&](Bytes& b) { put32(b, chunk_entry(b, "OIDF"), 0); }, true, true},
      {"fanout decreases", [&](Bytes& b) { put32(b, chunk_offset(b, "OIDF") + 254 * 4, 0xFFFF); },
       true, true},
      {"fanout total disagrees",
       [&](Bytes& b) {
         put32(b, chunk_offset(b, "OIDF") + 255 * 4,
               get32(b, chunk_offset(b, "OIDF") + 255 * 4) + 1);
       },
       true, true},
      {"ids out of order",
       [&](Bytes& b) {
         std::swap_ranges(&b[chunk_offset(b, "OIDL")], &b[chunk_offset(b, "OIDL") + 20],
                          &b[chunk_offset(b, "OIDL") + 20]);
       },
       true, true},
      {"first parent out of range", [&](Bytes& b) { put32(b, head_data + 20, 0x6FFFFFFF); }, true,
       false},
      {"first parent with the edge bit", [&](Bytes& b) { put32(b, head_data + 20, 0x80000001); },
       true, false},
      {"parent level not lower",
       [&](Bytes& b) {
         // HEAD's first parent recorded as HEAD itself: its level is its own.
         size_t ids = chunk_offset(b, "OIDL");
         uint32_t self = static_cast<uint32_t>((head_data - chunk_offset(b, "CDAT")) / 36);
         (void)ids;
         put32(b, head_data + 20, self);
       },
       true, false},
      {"cycle without levels",
       [&](Bytes& b) {
         uint32_t self = static_cast<uint32_t>((head_data - chunk_offset(b, "CDAT")) / 36);
         put32(b, head_data + 20, self);
         put32(b, head_data + 28, get32(b, head_data + 28) & 3);
       },
       true, false},
  };
  for (const auto& c : cases) {
    Bytes damaged = original;
    c.damage(damaged);
    if (c.reseal) reseal(damaged);
    write_bytes(graph_path, damaged);

    auto graph = CommitGraph::open(repo / ".git/objects");
    if (c.fails_open) {
      EXPECT_FALSE(graph) << c.name;
    } else {
      ASSERT_TRUE(graph && *graph) << c.name << ": " << (graph ? "none" : graph.error().full());
      EXPECT_FALSE((*graph)->first_parent_count(head)) << c.name;
    }
    auto handle = must(must(Repository::open(repo)).handle());
    EXPECT_EQ(must(handle.first_parent_count(head)), expected) << c.name;
  }
}

// Every truncation and every single-byte change of the graphs of a two-layer chain,
// resealed so that the checks behind the checksum see them: none may read outside the
// files or crash. The lower graph is damaged alone (it is a whole graph by itself), the
// upper one above the intact lower one.
TEST(CommitGraphBytes, EveryTruncationAndByteChangeIsContained) {
  GitSandbox sb;
  auto repo = make_history(sb, "small", 12);
  sb.git(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  for (int i = 0; i < 3; ++i) {
    GitSandbox::write(repo / "top.txt", std::to_string(i));
    sb.commit(repo);
  }
  sb.git(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  auto dir = repo / ".git/objects/info/commit-graphs";
  auto chain = must(platform::read_file(dir / "commit-graph-chain"));
  ASSERT_EQ(chain.size(), 82u) << chain;
  const Bytes lower = read_bytes(dir / ("graph-" + chain.substr(0, 40) + ".graph"));
  const Bytes upper = read_bytes(dir / ("graph-" + chain.substr(41, 40) + ".graph"));
  std::vector<CommitId> commits;
  std::string all = sb.git(repo, {"rev-list", "--all"});
  for (size_t at = 0; at < all.size(); at += 41) {
    commits.push_back(parse_hex_id(all.substr(at, 40)).value());
  }

  auto intact = CommitGraph::from_layers({lower, upper});
  ASSERT_TRUE(intact) << intact.error().full();
  EXPECT_EQ(must(intact->first_parent_count(sb.id(repo, "HEAD"))), git_count(sb, repo, "HEAD"));

  // Exact-size heap copies, so that a read past an end is caught under the sanitizer.
  auto exercise = [&](const Bytes& damaged, bool as_upper) {
    auto copy = [](const Bytes& bytes) {
      auto out = std::make_unique<uint8_t[]>(bytes.size());
      std::memcpy(out.get(), bytes.data(), bytes.size());
      return out;
    };
    auto damaged_copy = copy(damaged);
    auto lower_copy = copy(lower);
    std::vector<std::span<const uint8_t>> layers;
    if (as_upper) layers.emplace_back(lower_copy.get(), lower.size());
    layers.emplace_back(damaged_copy.get(), damaged.size());
    auto graph = CommitGraph::from_layers(std::move(layers));
    if (!graph) return;
    for (const auto& id : commits) (void)graph->first_parent_count(id);
  };
  for (bool as_upper : {false, true}) {
    const Bytes& original = as_upper ? upper : lower;
    for (size_t size = 0; size + 20 <= original.size(); ++size) {
      Bytes cut(original.begin(), original.begin() + size);
      cut.resize(size + 20);
      reseal(cut);
      exercise(cut, as_upper);
    }
    for (size_t at = 0; at + 20 < original.size(); ++at) {
      for (uint8_t flip : {0x01, 0x80, 0xff}) {
        Bytes changed = original;
        changed[at] ^= flip;
        reseal(changed);
        exercise(changed, as_upper);
      }
    }
  }
}

// Split graphs: a chain of layers, each naming the ones below.
TEST(CommitGraphChain, LayersCountAsOneGraph) {
  GitSandbox sb;
  auto repo = make_history(sb, "chain", 25);
  sb.git(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      GitSandbox::write(repo / "more.txt", fmt::format("{} {}", round, i));
      sb.commit(repo);
    }
    sb.git(repo, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  }
  auto info = repo / ".git/objects/info";
  ASSERT_FALSE(platform::exists(info / "commit-graph"));
  auto chain_path = info / "commit-graphs/commit-graph-chain";
  auto chain = must(platform::read_file(chain_path));
  ASSERT_EQ(std::ranges::count(chain, '\n'), 3) << chain;

  auto graph = CommitGraph::open(repo / ".git/objects");
  ASSERT_TRUE(graph && *graph) << (graph ? "no graph" : graph.error().full());
  for (std::string rev : {"HEAD", "HEAD~3", "HEAD~5", "HEAD~20"}) {
    EXPECT_EQ(must((*graph)->first_parent_count(sb.id(repo, rev))), git_count(sb, repo, rev))
        << rev;
  }

  const auto head = sb.id(repo, "HEAD");
  const uint64_t expected = git_count(sb, repo, "HEAD");
  auto lines = [&] {
    std::vector<std::string> out;
    for (size_t at = 0; at < chain.size(); at += 41) out.push_back(chain.substr(at, 40));
    return out;
  }();
  auto graph_file = [&](const std::string& hex) {
    return info / "commit-graphs" / ("graph-" + hex + ".graph");
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"layers out of order",
       [&] { replace_file(chain_path, lines[1] + "\n" + lines[0] + "\n" + lines[2] + "\n"); }},
      {"a lower layer left out",
       [&] { replace_file(chain_path, lines[0] + "\n" + lines[2] + "\n"); }},
      {"a layer file missing", [&] { must(platform::remove_file(graph_file(lines[1]))); }},
      {"a layer under another name",
       [&] {
         must(platform::rename(graph_file(lines[2]), graph_file(std::string(40, 'a'))));
         replace_file(chain_path, lines[0] + "\n" + lines[1] + "\n" + std::string(40, 'a') + "\n");
       }},
      {"a line that is no checksum", [&] { replace_file(chain_path, "zz\n"); }},
      {"empty chain", [&] { replace_file(chain_path, ""); }},
  };
  auto saved = sb.path("saved-graphs");
  std::filesystem::copy(info / "commit-graphs", saved);
  for (const auto& c : cases) {
    std::filesystem::remove_all(info / "commit-graphs");
    std::filesystem::copy(saved, info / "commit-graphs");
    c.damage();
    EXPECT_FALSE(CommitGraph::open(repo / ".git/objects")) << c.name;
    auto handle = must(must(Repository::open(repo)).handle());
    EXPECT_EQ(must(handle.first_parent_count(head)), expected) << c.name;
  }
}

}  // namespace
}  // namespace brisq::git
