/*
 * Settles which commit a build indexes and checks that the opened repository can serve it, with
 * TRY returning any failure to the caller.
 */
#include "brisq/brisqctl/resolve_commit.hpp"

#include <fmt/format.h>

namespace brisqctl {

platform::Result<brisq::CommitId> resolve_commit(const std::filesystem::path& canonical_worktree,
                                                 const std::optional<std::string>& commit) {
  // A given id is only parsed here, so an unknown id surfaces later, in look_up_commit.
  if (commit) return brisq::git::parse_object_id(*commit);
  auto repository = TRY(brisq::git::Repository::discover(canonical_worktree));
  auto handle = TRY(repository.handle());
  return handle.head_commit();
}

platform::Status look_up_commit(const brisq::git::Repository& repository,
                                const brisq::CommitId& commit) {
  auto handle = TRY(repository.handle());
  // A tag stands for the commit it names, as in the build's history count.
  auto type = TRY(handle.header(commit)).type;
  if (type != brisq::git::ObjectType::commit && type != brisq::git::ObjectType::tag) {
    return platform::fail(fmt::format("object {} is not a commit", brisq::to_hex(commit)));
  }
  // The tree is peeled only to prove that it can be read; the tree itself is discarded.
  TRY(handle.peel_to_tree(commit));
  return {};
}

}  // namespace brisqctl
