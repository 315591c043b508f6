#include "brisq/brisqctl/resolve_commit.hpp"

#include "brisq/git/git.hpp"

namespace brisqctl {

platform::Result<brisq::CommitId> resolve_commit(const std::filesystem::path& canonical_worktree,
                                                 const std::optional<std::string>& commit) {
  if (commit) return brisq::git::parse_object_id(*commit);
  auto repository = TRY(brisq::git::Repository::discover(canonical_worktree));
  auto handle = TRY(repository.handle());
  return handle.head_commit();
}

}  // namespace brisqctl
