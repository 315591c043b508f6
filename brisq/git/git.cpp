#include "brisq/git/git.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "brisq/git/git_libgit2.hpp"
#include "platform/files.hpp"

namespace brisq::git {

namespace detail {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Objects come from the repository being indexed; hashing every blob again on
    // read would cost as much as the n-gram pass and git itself does not do it.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

platform::Error git_error() {
  const ::git_error* error = git_error_last();
  return platform::Error(error && error->message ? error->message : "unknown libgit2 error");
}

Result<Object> read_object(git_odb* odb, const ObjectId& id) {
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, odb, as_oid(id)) < 0) return platform::fail(git_error());
  return Object(raw);
}

// The id after "<keyword> " on the first line of a commit ("tree") or tag ("object").
Result<ObjectId> leading_id(std::string_view data, std::string_view keyword, const ObjectId& of) {
  if (data.size() >= keyword.size() + 41 && data.substr(0, keyword.size()) == keyword &&
      data[keyword.size()] == ' ') {
    if (auto id = parse_hex_id(data.substr(keyword.size() + 1, 40))) return *id;
  }
  return platform::fail(fmt::format("object {} is corrupted: no {} id", to_hex(of), keyword));
}

}  // namespace detail

namespace {

using namespace detail;

ObjectType from_git_type(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT:
      return ObjectType::commit;
    case GIT_OBJECT_TREE:
      return ObjectType::tree;
    case GIT_OBJECT_BLOB:
      return ObjectType::blob;
    case GIT_OBJECT_TAG:
      return ObjectType::tag;
    default:
      return ObjectType::other;
  }
}

Path without_trailing_slash(const char* path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Path(text);
}

struct RepoCloser {
  void operator()(git_repository* repo) const { git_repository_free(repo); }
};
using RepoPtr = std::unique_ptr<git_repository, RepoCloser>;

}  // namespace

// ---- Repository ----------------------------------------------------------------------

Repository Repository::describe(git_repository* raw, Path open_path) {
  Repository repo;
  repo.open_path_ = std::move(open_path);
  repo.git_dir_ = without_trailing_slash(git_repository_path(raw));
  repo.common_dir_ = without_trailing_slash(git_repository_commondir(raw));
  if (const char* workdir = git_repository_workdir(raw))
    repo.workdir_ = without_trailing_slash(workdir);
  return repo;
}

namespace {

// libgit2 refuses a repository that another user owns unless safe.directory lists it;
// version 1.5 reports that as "not found". The text git gives, when that is why `start`
// did not open: the repository found from `start`, which with `search` off must be at
// `start` itself.
std::optional<std::string> refused_for_owner(int rc, const Path& start, bool search) {
  const ::git_error* error = git_error_last();
  bool owner = rc == GIT_EOWNER ||
               (rc == GIT_ENOTFOUND && error && error->message &&
                std::string_view(error->message).find("safe.directory") != std::string_view::npos);
  if (!owner) return std::nullopt;
  git_buf found{};
  // Discovery does not check the owner: it names the repository that was refused.
  if (git_repository_discover(&found, start.c_str(), 0, nullptr) < 0) return std::nullopt;
  Path git_dir = without_trailing_slash(found.ptr);
  git_buf_dispose(&found);
  Path dir = git_dir.filename() == ".git" ? git_dir.parent_path() : git_dir;
  Path asked = without_trailing_slash(start.c_str());
  if (!search && dir != asked && git_dir != asked) return std::nullopt;
  return fmt::format(
      "detected dubious ownership in repository at '{}': it is owned by another user; to "
      "trust it, run git config --global --add safe.directory {}",
      dir.string(), dir.string());
}

}  // namespace

Result<Repository> Repository::open(const Path& path) {
  init_library();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (auto refused = refused_for_owner(rc, path, false)) return platform::fail(*refused);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(
        fmt::format("\"{}\" does not appear to be a git repository", path.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  RepoPtr owner(raw);
  return describe(raw, path);
}

Result<Repository> Repository::discover(const Path& start) {
  init_library();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, start.c_str(), 0, nullptr);
  if (auto refused = refused_for_owner(rc, start, true)) return platform::fail(*refused);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(fmt::format(
        "Could not find a git repository in '{}' or in any of its parents", start.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  RepoPtr owner(raw);
  // Handles reopen it without a search: by its work tree, or its Git directory when bare.
  const char* workdir = git_repository_workdir(raw);
  return describe(raw, without_trailing_slash(workdir ? workdir : git_repository_path(raw)));
}

Result<Handle> Repository::handle() const {
  init_library();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, open_path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
      0) {
    return platform::fail(git_error());
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, raw) < 0) {
    auto error = git_error();
    git_repository_free(raw);
    return platform::fail(std::move(error));
  }
  return Handle(raw, odb);
}

// ---- Object --------------------------------------------------------------------------

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    if (object_) git_odb_object_free(object_);
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

Object::~Object() {
  if (object_) git_odb_object_free(object_);
}

ObjectType Object::type() const {
  return object_ ? from_git_type(git_odb_object_type(object_)) : ObjectType::other;
}

std::string_view Object::data() const {
  if (!object_) return {};
  return {static_cast<const char*>(git_odb_object_data(object_)), git_odb_object_size(object_)};
}

// ---- Handle --------------------------------------------------------------------------

Handle::Handle(Handle&& other) noexcept
    : repo_(std::exchange(other.repo_, nullptr)),
      odb_(std::exchange(other.odb_, nullptr)),
      gitmodules_(std::move(other.gitmodules_)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    this->~Handle();
    new (this) Handle(std::move(other));
  }
  return *this;
}

Handle::~Handle() {
  if (odb_) git_odb_free(odb_);
  if (repo_) git_repository_free(repo_);
}

Result<ObjectId> Handle::head_commit() {
  OwnedReference head;
  int rc = git_repository_head(&head.ptr, repo_);
  if (rc == GIT_EUNBORNBRANCH) {
    OwnedReference symbolic;
    if (git_reference_lookup(&symbolic.ptr, repo_, "HEAD") == 0) {
      if (const char* target = git_reference_symbolic_target(symbolic.ptr)) {
        return platform::fail(fmt::format("Branch '{}' does not have any commits", target));
      }
    }
  }
  if (rc < 0) return platform::fail(git_error());
  OwnedObject commit;
  if (git_reference_peel(&commit.ptr, head.ptr, GIT_OBJECT_COMMIT) < 0) {
    return platform::fail(git_error());
  }
  return from_oid(git_object_id(commit.ptr));
}

Result<ObjectId> Handle::peel_to_tree(const ObjectId& start) {
  ObjectId id = start;
  // The tags, then a commit, then its tree.
  for (int hop = 0; hop < kMaxTagChain + 2; ++hop) {
    auto head = TRY(header(id));
    switch (head.type) {
      case ObjectType::tree:
        return id;
      case ObjectType::commit:
      case ObjectType::tag: {
        auto object = TRY(read_object(odb_, id));
        bool commit = head.type == ObjectType::commit;
        id = TRY(leading_id(object.data(), commit ? "tree" : "object", id));
        break;
      }
      default:
        return platform::fail(
            fmt::format("object {} cannot be peeled to a tree: it is a blob", to_hex(id)));
    }
  }
  return platform::fail(fmt::format("object {} cannot be peeled to a tree", to_hex(start)));
}

Result<Object> Handle::read_tree(const ObjectId& id) {
  auto object = TRY(read_object(odb_, id));
  if (object.type() != ObjectType::tree) {
    return platform::fail(fmt::format("object {} is not a tree", to_hex(id)));
  }
  return object;
}

Result<ObjectHeader> Handle::header(const ObjectId& id) {
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb_, as_oid(id)) < 0) return platform::fail(git_error());
  return ObjectHeader{from_git_type(type), size};
}

Result<std::optional<Object>> Handle::read_blob(const ObjectId& start, uint64_t max_size) {
  ObjectId id = start;
  for (int hop = 0; hop <= kMaxTagChain; ++hop) {
    if (hop > 0) {
      // What a tag leads to is held to the same size bound as a plain blob.
      auto head = TRY(header(id));
      if (head.size > max_size) return std::nullopt;
    }
    auto object = TRY(read_object(odb_, id));
    if (object.type() == ObjectType::blob) return std::optional<Object>(std::move(object));
    if (object.type() != ObjectType::tag) return std::nullopt;
    id = TRY(tag_target(object, id));
  }
  return std::nullopt;
}

Result<IndexFileSummary> Handle::index_file_summary() {
  OwnedIndex index;
  if (git_repository_index(&index.ptr, repo_) < 0) return platform::fail(git_error());
  IndexFileSummary summary;
  summary.entries = git_index_entrycount(index.ptr);
  for (size_t i = 0; i < summary.entries; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.ptr, i);
    if (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) {
      summary.any_skip_worktree = true;
      break;
    }
    if (entry->file_size <= kMaxBlobSize) summary.counted_size += entry->file_size;
  }
  return summary;
}

// ---- free functions ------------------------------------------------------------------

Result<ObjectId> parse_object_id(std::string_view text) {
  if (text.size() != 40) {
    return platform::fail(
        fmt::format("A hash sized {} hexadecimal characters is invalid", text.size()));
  }
  if (auto id = parse_hex_id(text)) return *id;
  return platform::fail("Invalid character encountered");
}

Status check_git_index_file(const Path& git_dir) {
  constexpr uint64_t kMinimum = 32;
  Path path = git_dir / "index";
  auto size = platform::size_of(path);
  if (!size) return {};
  if (*size < kMinimum) {
    return platform::fail(fmt::format("git index file {} is truncated ({} bytes, minimum {})",
                                      path.string(), *size, kMinimum));
  }
  return {};
}

}  // namespace brisq::git
