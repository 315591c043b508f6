#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "brisq/commit_id.hpp"
#include "platform/error.hpp"

namespace brisqctl {

// The commit to index: a given id is parsed as a full hexadecimal id without looking
// at the repository (a missing commit fails later, in the build); otherwise HEAD of
// the repository found upwards from the worktree, peeled to a commit.
platform::Result<brisq::CommitId> resolve_commit(const std::filesystem::path& canonical_worktree,
                                                 const std::optional<std::string>& commit);

}  // namespace brisqctl
