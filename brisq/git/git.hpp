#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisq/commit_id.hpp"
#include "brisq/git/git_owned.hpp"
#include "platform/error.hpp"

// Read access to Git repositories, on libgit2.
//
// A `Repository` is the shared, thread-safe handle of one repository: it holds only
// where the repository is. Each thread that reads objects makes its own `Handle`
// from it (libgit2 repositories must not be used by two threads at once).
// Error texts are libgit2's, except where the build tool's messages fix another text.
namespace brisq::git {

using platform::Result;
using platform::Status;
using Path = std::filesystem::path;
using ObjectId = CommitId;

enum class ObjectType { commit, tree, blob, tag, other };

struct ObjectHeader {
  ObjectType type = ObjectType::other;
  uint64_t size = 0;
};

// Tree entry modes: only the file-type bits matter to a walk.
inline bool is_tree_mode(uint32_t mode) {
  return (mode & 0x7000) == 0x4000;
}
constexpr uint32_t kGitlinkMode = 0160000;

// The largest blob the indexer reads; also the largest size the memory estimate counts.
constexpr uint64_t kMaxBlobSize = 2 * 1024 * 1024;

class Handle;

// The count of a commit's first-parent chain when it is known from elsewhere (an earlier
// build), so that a walk can stop there; nothing when it is not known or not trusted.
using KnownChainCount = std::function<std::optional<uint64_t>(const ObjectId&)>;

class Repository {
 public:
  // The repository whose work tree or Git directory is exactly `path` (no upward search).
  // Not a repository: "\"{path}\" does not appear to be a git repository".
  static Result<Repository> open(const Path& path);
  // The repository holding `start`, searching upwards.
  // None: "Could not find a git repository in '{start}' or in any of its parents".
  static Result<Repository> discover(const Path& start);

  // Where this repository's own files live (its index file); for a linked worktree
  // that is the worktree's private directory.
  const Path& git_dir() const { return git_dir_; }
  // The Git directory shared by all worktrees (the main repository's).
  const Path& common_dir() const { return common_dir_; }
  // The working tree; nothing for a bare repository.
  const std::optional<Path>& workdir() const { return workdir_; }

  // A handle for the calling thread.
  Result<Handle> handle() const;

  // Starts reading the pack files into the page cache in large sequential reads: the
  // indexing threads then find blobs in memory instead of each waiting for its pages
  // of the pack. Packs larger than a quarter of the memory are left alone.
  void read_ahead_packs() const;

 private:
  static Repository describe(git_repository* raw, Path open_path);

  Path open_path_;  // reopened without search by every handle
  Path git_dir_;
  Path common_dir_;
  std::optional<Path> workdir_;
};

// A loaded object's data, borrowed from libgit2 until the object goes.
class Object {
 public:
  Object() = default;
  explicit Object(Owned<git_odb_object> object) : object_(std::move(object)) {}

  ObjectType type() const;
  std::string_view data() const;

 private:
  Owned<git_odb_object> object_;
};

// One entry of a raw tree object. `name` may be empty and need not be UTF-8.
struct TreeEntry {
  uint32_t mode = 0;
  std::string_view name;
  ObjectId id{};
};

// Decodes raw tree data entry by entry ("<octal mode> <name>\0<20-byte id>"), so that
// trees libgit2's own parser refuses (empty names, odd modes) can still be listed.
class TreeEntries {
 public:
  explicit TreeEntries(std::string_view data) : rest_(data) {}
  // The next entry, nothing at the end, or an error for data that does not decode.
  Result<std::optional<TreeEntry>> next();

 private:
  std::string_view rest_;
};

// The figures of the repository's index file that the memory estimate needs.
struct IndexFileSummary {
  uint64_t entries = 0;
  bool any_skip_worktree = false;
  // Sum of recorded file sizes, an entry above kMaxBlobSize counting 0.
  uint64_t counted_size = 0;
};

// One thread's open repository. Not shareable between threads.
class Handle {
 public:
  // HEAD peeled to a commit. An unborn branch: "Branch '{ref}' does not have any commits".
  Result<ObjectId> head_commit();
  // A commit's tree, a tag's target peeled, or a tree itself.
  Result<ObjectId> peel_to_tree(const ObjectId& id);
  // A tree object's raw data; fails when it is missing or not a tree.
  Result<Object> read_tree(const ObjectId& id);
  // Type and size without inflating the content.
  Result<ObjectHeader> header(const ObjectId& id);
  // The blob `id` leads to, following annotated tags. Nothing when the object is
  // not a blob in the end, or when a tag leads to a blob larger than `max_size`.
  Result<std::optional<Object>> read_blob(const ObjectId& id, uint64_t max_size);

  // The repository index file, loaded; a missing file is an empty index.
  Result<IndexFileSummary> index_file_summary();

  // Names of the "submodule" sections of .gitmodules, in file order, each once.
  // .gitmodules comes from the working tree, else the index, else HEAD's tree;
  // none of them: no submodules.
  Result<std::vector<std::string>> submodule_names();
  // The configured path of one submodule (as listed by submodule_names).
  Result<std::string> submodule_path(std::string_view name);
  // The commit recorded at `path` in `commit`'s tree; nothing when there is no
  // entry there or it is not a submodule entry.
  Result<std::optional<ObjectId>> gitlink(const ObjectId& commit, std::string_view path);

  // Commits on the first-parent chain from `commit` (for an annotated tag, from the
  // commit it names), itself included. A commit that cannot be read counts and ends
  // the chain; so does the boundary of a shallow clone. Read from the repository's
  // commit-graph where it holds the chain and passes its checks, else from `known` where
  // it answers for a commit on the chain, else from the commit objects. Fails once
  // `stop` is requested.
  Result<uint64_t> first_parent_count(const ObjectId& commit, std::stop_token stop = {},
                                      const KnownChainCount& known = {});

 private:
  friend class Repository;
  Handle(Owned<git_repository> repo, Owned<git_odb> odb)
      : repo_(std::move(repo)), odb_(std::move(odb)) {}
  // The bytes of .gitmodules and where they came from, for messages.
  struct Gitmodules {
    std::string origin;
    std::string text;
  };
  Result<std::optional<Gitmodules>> gitmodules_text();
  Status load_gitmodules();

  // The database goes before the repository it came from.
  Owned<git_repository> repo_;
  Owned<git_odb> odb_;
  // .gitmodules parsed lazily, then kept for the submodule queries
  std::optional<std::vector<std::pair<std::string, std::string>>> gitmodules_;
};

// A full 40-digit hexadecimal object id, either case.
// Other lengths: "A hash sized {} hexadecimal characters is invalid";
// a non-hexadecimal digit: "Invalid character encountered".
Result<ObjectId> parse_object_id(std::string_view text);

// A repository index file shorter than its 32-byte minimum fails:
// "git index file {} is truncated ({} bytes, minimum {})". Missing or unreadable passes.
Status check_git_index_file(const Path& git_dir);

}  // namespace brisq::git
