/*
 * Implements the libgit2-backed access declared in git.hpp: one-time library setup, opening or
 * discovering a repository, per-thread Handles, and the object reads those Handles offer.
 * `Repository::open` and `discover` only record paths through `describe`. `handle()` reopens
 * libgit2 from `open_path_` without a search and takes its object database, which the object reads
 * use. Tags and commits are peeled by parsing the first line of the raw object text with
 * `leading_id`, not through libgit2's parsed object types. A failure becomes a platform error
 * carrying libgit2's last message, unless a fixed text is formatted instead.
 */
#include "brisq/git/git.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "brisq/git/git_libgit2.hpp"
#include "platform/files.hpp"

namespace brisq::git {

namespace detail {

// Called first by open, discover and handle, so any entry point sets libgit2 up once per process;
// call_once makes concurrent first callers wait for that single setup.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Objects come from the repository being indexed; hashing every blob again on
    // read would cost as much as the n-gram pass and git itself does not do it.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    // A history walk reads each commit once; caching them only costs allocations.
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, size_t{0});
    // The walk reads each tree once too: the cache of parsed objects is kept small.
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, ssize_t{16} << 20);
  });
}

// Must run right after the failing libgit2 call, before another call replaces the last error; with
// no error or no message the generic text is used.
platform::Error git_error() {
  const ::git_error* error = git_error_last();
  return platform::Error(error && error->message ? error->message : "unknown libgit2 error");
}

// Inflates the whole object; the returned Object owns it and frees it when it goes.
Result<Object> read_object(git_odb* odb, const ObjectId& id) {
  Owned<git_odb_object> object;
  if (git_odb_read(object.out(), odb, as_oid(id)) < 0) return platform::fail(git_error());
  return Object(std::move(object));
}

// Replaces `object` and `id` with each tag's target in turn. UINT64_MAX turns off the size check.
// When a target's header shows it is larger than `max_size`, it returns false with `id` naming
// that target while `object` is still the tag that pointed to it.
Result<bool> peel_tags(git_odb* odb, ObjectId& id, Object& object, uint64_t max_size) {
  // A chain longer than kMaxTagChain ends the loop with `object` still a tag and the result true,
  // so callers see a tag: peel_to_tree reports it cannot be peeled and read_blob returns nothing.
  for (int hop = 0; hop < kMaxTagChain && object.type() == ObjectType::tag; ++hop) {
    ObjectId target = TRY(leading_id(object.data(), "object", id));
    if (max_size != UINT64_MAX) {
      // The target's size is known before it is inflated.
      size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, odb, as_oid(target)) < 0) {
        return platform::fail(git_error());
      }
      if (size > max_size) {
        id = target;
        return false;
      }
    }
    object = TRY(read_object(odb, target));
    id = target;
  }
  return true;
}

// The id after "<keyword> " on the first line of a commit ("tree") or tag ("object").
Result<ObjectId> leading_id(std::string_view data, std::string_view keyword, const ObjectId& of) {
  // The size test guarantees the 40-digit substring exists: for "tree" the data needs at least 4 +
  // 41 = 45 bytes, "tree " plus 40 hex digits.
  if (data.size() >= keyword.size() + 41 && data.substr(0, keyword.size()) == keyword &&
      data[keyword.size()] == ' ') {
    if (auto id = parse_hex_id(data.substr(keyword.size() + 1, 40))) return *id;
  }
  // The message names the object being parsed (`of`), not the id that was sought.
  return platform::fail(fmt::format("object {} is corrupted: no {} id", to_hex(of), keyword));
}

}  // namespace detail

// One overload per libgit2 type, each calling that type's own free function.
void release_libgit2(git_config* object) {
  git_config_free(object);
}
void release_libgit2(git_config_iterator* object) {
  git_config_iterator_free(object);
}
void release_libgit2(git_index* object) {
  git_index_free(object);
}
void release_libgit2(git_object* object) {
  git_object_free(object);
}
void release_libgit2(git_odb* object) {
  git_odb_free(object);
}
void release_libgit2(git_odb_object* object) {
  git_odb_object_free(object);
}
void release_libgit2(git_reference* object) {
  git_reference_free(object);
}
void release_libgit2(git_repository* object) {
  git_repository_free(object);
}

namespace {

using namespace detail;

// Any other value, such as the delta types, maps to other.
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

// Strips the trailing slashes libgit2 puts on directory paths while keeping a lone "/":
// "/repo/.git/" becomes "/repo/.git".
Path without_trailing_slash(const char* path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Path(text);
}

}  // namespace

// ---- Repository ----------------------------------------------------------------------

Repository Repository::describe(git_repository* raw, Path open_path) {
  // Only paths are copied out of `raw`; the Repository keeps no libgit2 object, and the caller
  // still owns and frees `raw`.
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
  // Read at once, while the error of the open that returned `rc` is still the last one.
  const ::git_error* error = git_error_last();
  bool owner = rc == GIT_EOWNER ||
               (rc == GIT_ENOTFOUND && error && error->message &&
                std::string_view(error->message).find("safe.directory") != std::string_view::npos);
  if (!owner) return std::nullopt;
  git_buf found{};
  // Discovery does not check the owner: it names the repository that was refused.
  if (git_repository_discover(&found, start.c_str(), 0, nullptr) < 0) return std::nullopt;
  Path git_dir = without_trailing_slash(found.ptr);
  // Released after the path has been copied out of the buffer.
  git_buf_dispose(&found);
  // A ".git" directory stands for its work tree in the message: "/srv/proj/.git" gives
  // "/srv/proj"; a bare repository is named by its Git directory.
  Path dir = git_dir.filename() == ".git" ? git_dir.parent_path() : git_dir;
  Path asked = without_trailing_slash(start.c_str());
  // Without a search, a repository found higher up is not the one refused at `start`, so the
  // caller's plain not-found message applies instead.
  if (!search && dir != asked && git_dir != asked) return std::nullopt;
  return fmt::format(
      "detected dubious ownership in repository at '{}': it is owned by another user; to "
      "trust it, run git config --global --add safe.directory {}",
      dir.string(), dir.string());
}

}  // namespace

Result<Repository> Repository::open(const Path& path) {
  init_library();
  Owned<git_repository> repo;
  int rc =
      git_repository_open_ext(repo.out(), path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // The ownership check comes before the GIT_ENOTFOUND test because version 1.5 reports a refusal
  // as not found.
  if (auto refused = refused_for_owner(rc, path, false)) return platform::fail(*refused);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(
        fmt::format("\"{}\" does not appear to be a git repository", path.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  return describe(repo.get(), path);
}

Result<Repository> Repository::discover(const Path& start) {
  init_library();
  Owned<git_repository> repo;
  // Flags 0 let libgit2 search upwards from `start`.
  int rc = git_repository_open_ext(repo.out(), start.c_str(), 0, nullptr);
  if (auto refused = refused_for_owner(rc, start, true)) return platform::fail(*refused);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(fmt::format(
        "Could not find a git repository in '{}' or in any of its parents", start.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  // Handles reopen it without a search: by its work tree, or its Git directory when bare.
  const char* workdir = git_repository_workdir(repo.get());
  return describe(repo.get(),
                  without_trailing_slash(workdir ? workdir : git_repository_path(repo.get())));
}

// Each call opens a separate libgit2 repository, so handles on different threads share no libgit2
// state.
Result<Handle> Repository::handle() const {
  init_library();
  Owned<git_repository> repo;
  if (git_repository_open_ext(repo.out(), open_path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                              nullptr) < 0) {
    return platform::fail(git_error());
  }
  Owned<git_odb> odb;
  if (git_repository_odb(odb.out(), repo.get()) < 0) return platform::fail(git_error());
  return Handle(std::move(repo), std::move(odb));
}

// ---- Object --------------------------------------------------------------------------

ObjectType Object::type() const {
  // A default-constructed Object reports other and empty data.
  return object_ ? from_git_type(git_odb_object_type(object_.get())) : ObjectType::other;
}

std::string_view Object::data() const {
  if (!object_) return {};
  return {static_cast<const char*>(git_odb_object_data(object_.get())),
          git_odb_object_size(object_.get())};
}

// ---- Handle --------------------------------------------------------------------------

Result<ObjectId> Handle::head_commit() {
  Owned<git_reference> head;
  int rc = git_repository_head(head.out(), repo_.get());
  // For an unborn branch, HEAD's symbolic target gives the full ref name for git's message, e.g.
  // "refs/heads/main"; if that lookup fails, libgit2's own error is returned.
  if (rc == GIT_EUNBORNBRANCH) {
    Owned<git_reference> symbolic;
    if (git_reference_lookup(symbolic.out(), repo_.get(), "HEAD") == 0) {
      if (const char* target = git_reference_symbolic_target(symbolic.get())) {
        return platform::fail(fmt::format("Branch '{}' does not have any commits", target));
      }
    }
  }
  if (rc < 0) return platform::fail(git_error());
  Owned<git_object> commit;
  // Peeling follows annotated tags, so a HEAD detached at a tag still yields its commit.
  if (git_reference_peel(commit.out(), head.get(), GIT_OBJECT_COMMIT) < 0) {
    return platform::fail(git_error());
  }
  return from_oid(git_object_id(commit.get()));
}

Result<ObjectId> Handle::peel_to_tree(const ObjectId& start) {
  ObjectId id = start;
  // The type alone first: a blob is refused without being read.
  ObjectType type = TRY(header(id)).type;
  std::optional<Object> object;
  if (type == ObjectType::tag) {
    object = TRY(read_object(odb_.get(), id));
    TRY(peel_tags(odb_.get(), id, *object));
    // The type after peeling decides the next step; a tag left here means the chain hit the hop
    // limit.
    type = object->type();
  }
  if (type == ObjectType::commit) {
    // Already read when a tag peeled to this commit.
    if (!object) object = TRY(read_object(odb_.get(), id));
    id = TRY(leading_id(object->data(), "tree", id));
    // The tree id's type comes from its header, without reading the tree.
    type = TRY(header(id)).type;
  }
  switch (type) {
    case ObjectType::tree:
      return id;
    // Reached when the hop limit leaves a tag, or when a commit's tree line names a commit; the
    // message names the starting object.
    case ObjectType::commit:
    case ObjectType::tag:
      return platform::fail(fmt::format("object {} cannot be peeled to a tree", to_hex(start)));
    // The message here names the object reached, not `start`.
    default:
      return platform::fail(
          fmt::format("object {} cannot be peeled to a tree: it is a blob", to_hex(id)));
  }
}

Result<Object> Handle::read_tree(const ObjectId& id) {
  auto object = TRY(read_object(odb_.get(), id));
  if (object.type() != ObjectType::tree) {
    return platform::fail(fmt::format("object {} is not a tree", to_hex(id)));
  }
  return object;
}

Result<ObjectHeader> Handle::header(const ObjectId& id) {
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb_.get(), as_oid(id)) < 0)
    return platform::fail(git_error());
  return ObjectHeader{from_git_type(type), size};
}

Result<std::optional<Object>> Handle::read_blob(const ObjectId& start, uint64_t max_size) {
  ObjectId id = start;
  // The starting object is inflated without a size check; `max_size` binds only objects reached
  // through tags.
  auto object = TRY(read_object(odb_.get(), id));
  // What a tag leads to is held to the same size bound as a plain blob.
  bool read = TRY(peel_tags(odb_.get(), id, object, max_size));
  // Nothing for a tree, a commit, a tag left by the hop limit, or an oversized tag target.
  if (!read || object.type() != ObjectType::blob) return std::nullopt;
  return std::optional<Object>(std::move(object));
}

Result<IndexFileSummary> Handle::index_file_summary() {
  Owned<git_index> index;
  if (git_repository_index(index.out(), repo_.get()) < 0) return platform::fail(git_error());
  IndexFileSummary summary;
  summary.entries = git_index_entrycount(index.get());
  for (size_t i = 0; i < summary.entries; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    // The loop stops at the first skip-worktree entry, so `counted_size` then covers only the
    // entries before it.
    if (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) {
      summary.any_skip_worktree = true;
      break;
    }
    // Entries of 1 KiB and 3 MiB sum to 1024, the 3 MiB one being above kMaxBlobSize.
    if (entry->file_size <= kMaxBlobSize) summary.counted_size += entry->file_size;
  }
  return summary;
}

// ---- free functions ------------------------------------------------------------------

Result<ObjectId> parse_object_id(std::string_view text) {
  // The length is checked first so its message can report it; parse_hex_id then judges the digits.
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
  // size_of gives nothing for a missing or unreadable file, which passes.
  if (!size) return {};
  // A 20-byte file fails as "(20 bytes, minimum 32)".
  if (*size < kMinimum) {
    return platform::fail(fmt::format("git index file {} is truncated ({} bytes, minimum {})",
                                      path.string(), *size, kMinimum));
  }
  return {};
}

}  // namespace brisq::git
