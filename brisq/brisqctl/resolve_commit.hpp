#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "brisq/commit_id.hpp"
#include "brisq/git/git.hpp"
#include "platform/error.hpp"

namespace brisqctl {

// The commit to index: a given id is parsed as a full hexadecimal id without looking
// at the repository (look_up_commit checks it once the build's repository is open);
// otherwise HEAD of the repository found upwards from the worktree, peeled to a commit.
platform::Result<brisq::CommitId> resolve_commit(const std::filesystem::path& canonical_worktree,
                                                 const std::optional<std::string>& commit);

// Fails when the repository holds no such commit (or tag of one) or cannot give its tree,
// which the build reads first: a missing commit then fails before the memory estimate and
// the spill folder, instead of after their progress lines.
platform::Status look_up_commit(const brisq::git::Repository& repository,
                                const brisq::CommitId& commit);

}  // namespace brisqctl
