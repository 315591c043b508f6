#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "brisq/git/commit_graph.hpp"
#include "brisq/git/git.hpp"
#include "brisq/git/git_libgit2.hpp"
#include "platform/files.hpp"

// The first-parent history of a commit: from the repository's commit-graph once the
// chain reaches a commit the graph holds, or from a count known for a commit on the
// chain, and from the commit objects before that or when the graph fails a check. Of
// each commit object only the header lines up to the first "parent" are looked at.
namespace brisq::git {

using namespace detail;

Result<uint64_t> Handle::first_parent_count(const ObjectId& commit, std::stop_token stop,
                                            const KnownChainCount& known) {
  // A shallow clone lists its boundary commits, whose parents are absent.
  const Path common_dir(git_repository_commondir(repo_.get()));
  std::vector<ObjectId> shallow;
  if (auto text = platform::read_file(common_dir / "shallow")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      if (auto id = parse_hex_id(rest.substr(0, end))) shallow.push_back(*id);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::sort(shallow.begin(), shallow.end());
  }
  auto at_boundary = [&](const ObjectId& id) {
    return !shallow.empty() && std::binary_search(shallow.begin(), shallow.end(), id);
  };
  // A count taken in another clone may run past the boundary this one stops at.
  const bool use_known = known && shallow.empty();

  // An annotated tag's id stands for the commit it names, as in any revision walk.
  ObjectId id = commit;
  auto current = TRY(read_object(odb_.get(), id));
  TRY(peel_tags(odb_.get(), id, current));
  if (current.type() != ObjectType::commit) {
    return platform::fail(fmt::format("object {} is not a commit", to_hex(commit)));
  }
  // git writes no graph for a shallow clone; one left from before would run past the
  // boundary. Any doubt about the graph means reading the objects.
  std::optional<CommitGraph> graph;
  if (shallow.empty()) {
    if (auto opened = CommitGraph::open(common_dir / "objects")) {
      graph = std::move(*opened);
    }
  }

  // `count` takes in the commit `id`; the count from `id` replaces its 1.
  uint64_t count = 1;
  while (!at_boundary(id)) {
    if (stop.stop_requested()) return platform::fail("history count cancelled");
    if (graph) {
      auto from_here = graph->first_parent_count(id);
      if (from_here && *from_here) return count - 1 + **from_here;
      if (!from_here) graph.reset();
    }
    if (use_known) {
      auto from_here = known(id);
      if (from_here && *from_here > 0 && *from_here <= UINT64_MAX - (count - 1)) {
        return count - 1 + *from_here;
      }
    }
    // Header lines up to the first empty one; the first "parent" line is the first parent.
    std::string_view rest = current.data();
    std::optional<ObjectId> parent;
    while (!rest.empty() && rest.front() != '\n') {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.starts_with("parent ")) {
        parent = parse_hex_id(line.substr(7));
        break;
      }
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (!parent) break;
    id = *parent;
    ++count;
    auto next = read_object(odb_.get(), id);
    if (!next || next->type() != ObjectType::commit) break;  // counted, and the chain ends
    current = std::move(*next);
  }
  return count;
}

}  // namespace brisq::git
