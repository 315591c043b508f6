/*
 * Wraps libgit2 to open a repository and read objects from its object database. Repository only
 * records paths; handle() reopens the repository from open_path_ without searching and returns a
 * Handle that owns both the repository and its object database. Handle peels commits and tags to
 * trees by reading the leading id from their raw text, walks raw tree data with TreeEntries, and
 * follows tag chains to blobs under a size bound. It also reads .gitmodules once from the work
 * tree, the index or HEAD, and serves submodule names and paths from those entries. It resolves
 * gitlinks by path and counts first-parent history. init_library runs before every open.
 */
#include "brisq/git.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/files.hpp"

namespace brisq::git {
namespace {

void init_library() {
  static std::once_flag once;
  // call_once runs the setup a single time even when several threads open repositories at once.
  std::call_once(once, [] {
    git_libgit2_init();
    // Objects come from the repository being indexed; hashing every blob again on
    // read would cost as much as the n-gram pass and git itself does not do it.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

std::string last_error_text() {
  const git_error* error = git_error_last();
  // Falls back to a fixed text when libgit2 has recorded no error or no message.
  return error && error->message ? error->message : "unknown libgit2 error";
}

platform::Error git_error() {
  return platform::Error(last_error_text());
}

const git_oid* as_oid(const ObjectId& id) {
  // Reads the ObjectId's bytes in place as a git_oid; from_oid copies id.size() bytes the other
  // way.
  return reinterpret_cast<const git_oid*>(id.data());
}

ObjectId from_oid(const git_oid* oid) {
  ObjectId id;
  std::memcpy(id.data(), oid->id, id.size());
  return id;
}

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
    // Every other type, including GIT_OBJECT_INVALID, becomes ObjectType::other.
    default:
      return ObjectType::other;
  }
}

Path without_trailing_slash(const char* path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Path(text);
}

// Frees the raw repository when open or discover returns; the Repository built from it keeps only
// paths.
struct RepoCloser {
  void operator()(git_repository* repo) const { git_repository_free(repo); }
};
using RepoPtr = std::unique_ptr<git_repository, RepoCloser>;

// Callers pass &x.ptr as the out-parameter of a libgit2 call, and Free runs at scope end only if
// the call set it. Copying is deleted, so one pointer is never freed twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr) Free(ptr);
  }
};
using OwnedObject = Owned<git_object, git_object_free>;
using OwnedReference = Owned<git_reference, git_reference_free>;
using OwnedIndex = Owned<git_index, git_index_free>;
using OwnedConfig = Owned<git_config, git_config_free>;
using OwnedConfigIterator = Owned<git_config_iterator, git_config_iterator_free>;

}  // namespace

// ---- Repository ----------------------------------------------------------------------

Repository Repository::describe(git_repository* raw, Path open_path) {
  // git_dir_ is this repository's own Git directory and common_dir_ the shared one, which differ
  // for a linked worktree; workdir_ stays unset for a bare repository, where libgit2 returns null.
  Repository repo;
  repo.open_path_ = std::move(open_path);
  repo.git_dir_ = without_trailing_slash(git_repository_path(raw));
  repo.common_dir_ = without_trailing_slash(git_repository_commondir(raw));
  if (const char* workdir = git_repository_workdir(raw))
    repo.workdir_ = without_trailing_slash(workdir);
  return repo;
}

Result<Repository> Repository::open(const Path& path) {
  init_library();
  git_repository* raw = nullptr;
  // With GIT_REPOSITORY_OPEN_NO_SEARCH the path itself must be a repository; not finding one gets
  // its own message, and any other failure passes on libgit2's text.
  int rc = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(
        fmt::format("\"{}\" does not appear to be a git repository", path.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  // describe copies what it needs from raw, and owner frees raw once the function returns.
  RepoPtr owner(raw);
  return describe(raw, path);
}

Result<Repository> Repository::discover(const Path& start) {
  init_library();
  git_repository* raw = nullptr;
  // Flags of 0 let libgit2 walk up from start through the parent directories.
  int rc = git_repository_open_ext(&raw, start.c_str(), 0, nullptr);
  if (rc == GIT_ENOTFOUND) {
    return platform::fail(fmt::format(
        "Could not find a git repository in '{}' or in any of its parents", start.string()));
  }
  if (rc < 0) return platform::fail(git_error());
  RepoPtr owner(raw);
  // Handles reopen it without a search: by its work tree, or its Git directory when bare.
  const char* workdir = git_repository_workdir(raw);
  // The path stored here is the one handle() later reopens without a search.
  return describe(raw, without_trailing_slash(workdir ? workdir : git_repository_path(raw)));
}

Result<Handle> Repository::handle() const {
  // Each call opens a new repository and object database, which the returned Handle owns and
  // frees.
  init_library();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, open_path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
      0) {
    return platform::fail(git_error());
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, raw) < 0) {
    // The error text is taken before the repository is freed, so it still describes the failed
    // object database call.
    auto error = git_error();
    git_repository_free(raw);
    return platform::fail(std::move(error));
  }
  return Handle(raw, odb);
}

// ---- Object --------------------------------------------------------------------------

Object& Object::operator=(Object&& other) noexcept {
  // Frees this object's data first, then takes other's pointer and leaves other empty; assigning
  // an object to itself changes nothing.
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
  // An empty or moved-from Object reports type other, and its data() is an empty view.
  return object_ ? from_git_type(git_odb_object_type(object_)) : ObjectType::other;
}

std::string_view Object::data() const {
  if (!object_) return {};
  return {static_cast<const char*>(git_odb_object_data(object_)), git_odb_object_size(object_)};
}

// ---- TreeEntries ---------------------------------------------------------------------

Result<std::optional<TreeEntry>> TreeEntries::next() {
  // Raw tree data is a run of entries, each "<octal mode> <name>\0" followed by a 20-byte id;
  // empty remaining data ends the walk with nullopt.
  if (rest_.empty()) return std::nullopt;
  size_t space = rest_.find(' ');
  // The mode takes one to seven octal digits before the space; "100644 a.c\0" has its space at 6
  // and gives mode 0100644, which is 33188.
  if (space == 0 || space == std::string_view::npos || space > 7) {
    return platform::fail("failed to parse tree: malformed mode");
  }
  uint32_t mode = 0;
  for (char c : rest_.substr(0, space)) {
    if (c < '0' || c > '7') return platform::fail("failed to parse tree: malformed mode");
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  size_t nul = rest_.find('\0', space + 1);
  if (nul == std::string_view::npos) {
    return platform::fail("failed to parse tree: malformed entry name");
  }
  // At least 20 bytes must follow the NUL to hold the id.
  if (rest_.size() - nul - 1 < 20)
    return platform::fail("failed to parse tree: truncated object id");
  TreeEntry entry;
  entry.mode = mode;
  entry.name = rest_.substr(space + 1, nul - space - 1);
  std::memcpy(entry.id.data(), rest_.data() + nul + 1, entry.id.size());
  // Steps past the mode, space, name, NUL and id, so the next call starts at the following entry.
  rest_.remove_prefix(nul + 1 + entry.id.size());
  return entry;
}

// ---- Handle --------------------------------------------------------------------------

Handle::Handle(Handle&& other) noexcept
    : repo_(std::exchange(other.repo_, nullptr)),
      odb_(std::exchange(other.odb_, nullptr)),
      gitmodules_(std::move(other.gitmodules_)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // Destroys this handle's libgit2 objects, then move-constructs in place; other is left with
    // null pointers, so its destructor frees nothing.
    this->~Handle();
    new (this) Handle(std::move(other));
  }
  return *this;
}

Handle::~Handle() {
  // The object database is freed before the repository it came from.
  if (odb_) git_odb_free(odb_);
  if (repo_) git_repository_free(repo_);
}

Result<ObjectId> Handle::head_commit() {
  OwnedReference head;
  int rc = git_repository_head(&head.ptr, repo_);
  // On an unborn branch HEAD is symbolic and points at a branch with no commits, so the error
  // names that branch; if the lookup fails, the generic libgit2 error below is returned.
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
  // Peeling follows tags until a commit is reached.
  if (git_reference_peel(&commit.ptr, head.ptr, GIT_OBJECT_COMMIT) < 0) {
    return platform::fail(git_error());
  }
  return from_oid(git_object_id(commit.ptr));
}

namespace {

Result<Object> read_object(git_odb* odb, const ObjectId& id) {
  git_odb_object* raw = nullptr;
  // Reads the whole object into memory; the returned Object frees it.
  if (git_odb_read(&raw, odb, as_oid(id)) < 0) return platform::fail(git_error());
  return Object(raw);
}

// The id after "<keyword> " on the first line of a commit ("tree") or tag ("object").
Result<ObjectId> leading_id(std::string_view data, std::string_view keyword, const ObjectId& of) {
  // Needs the keyword, a space and 40 hex digits at the very start, so "tree" needs at least 45
  // bytes; nothing after the digits is checked.
  if (data.size() >= keyword.size() + 41 && data.substr(0, keyword.size()) == keyword &&
      data[keyword.size()] == ' ') {
    if (auto id = parse_hex_id(data.substr(keyword.size() + 1, 40))) return *id;
  }
  return platform::fail(fmt::format("object {} is corrupted: no {} id", to_hex(of), keyword));
}

}  // namespace

Result<ObjectId> Handle::peel_to_tree(const ObjectId& start) {
  ObjectId id = start;
  // Tags may point at tags; a chain longer than this is not a real repository.
  for (int hop = 0; hop < 64; ++hop) {
    auto head = header(id);
    if (!head) return platform::fail(std::move(head.error()));
    switch (head->type) {
      case ObjectType::tree:
        return id;
      case ObjectType::commit:
      case ObjectType::tag: {
        auto object = read_object(odb_, id);
        if (!object) return platform::fail(std::move(object.error()));
        bool commit = head->type == ObjectType::commit;
        auto next = leading_id(object->data(), commit ? "tree" : "object", id);
        if (!next) return platform::fail(std::move(next.error()));
        id = *next;
        break;
      }
      default:
        return platform::fail(
            fmt::format("object {} cannot be peeled to a tree: it is a blob", to_hex(id)));
    }
  }
  // Reached only after 64 hops; the message names the starting object.
  return platform::fail(fmt::format("object {} cannot be peeled to a tree", to_hex(start)));
}

Result<Object> Handle::read_tree(const ObjectId& id) {
  auto object = read_object(odb_, id);
  if (!object) return object;
  // Any object that is not a tree fails with its id.
  if (object->type() != ObjectType::tree) {
    return platform::fail(fmt::format("object {} is not a tree", to_hex(id)));
  }
  return object;
}

Result<ObjectHeader> Handle::header(const ObjectId& id) {
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // git_odb_read_header gets size and type without loading the object's content.
  if (git_odb_read_header(&size, &type, odb_, as_oid(id)) < 0) return platform::fail(git_error());
  return ObjectHeader{from_git_type(type), size};
}

Result<std::optional<Object>> Handle::read_blob(const ObjectId& start, uint64_t max_size) {
  // max_size is checked only for objects reached through a tag; the starting object is read
  // whatever its size. The result is nullopt when a tag's target is too large, when the chain ends
  // at something other than a blob or tag, or after 64 hops; errors come only from failed reads or
  // parses.
  ObjectId id = start;
  for (int hop = 0; hop < 64; ++hop) {
    if (hop > 0) {
      // What a tag leads to is held to the same size bound as a plain blob.
      auto head = header(id);
      if (!head) return platform::fail(std::move(head.error()));
      if (head->size > max_size) return std::nullopt;
    }
    auto object = read_object(odb_, id);
    if (!object) return platform::fail(std::move(object.error()));
    if (object->type() == ObjectType::blob) return std::optional<Object>(std::move(*object));
    if (object->type() != ObjectType::tag) return std::nullopt;
    auto next = leading_id(object->data(), "object", id);
    if (!next) return platform::fail(std::move(next.error()));
    id = *next;
  }
  return std::nullopt;
}

// Sums the sizes of index entries up to kMaxBlobSize each, and stops at the first skip-worktree
// entry; counted_size then covers only the entries before it, while entries is always the full
// count.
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

namespace {

// Bytes behind a file name that only this process can open and nothing has to remove:
// an anonymous memory file, named through /proc/self/fd.
class MemoryFile {
 public:
  static Result<MemoryFile> with(std::string_view bytes) {
    int fd = ::memfd_create("gitmodules", MFD_CLOEXEC);
    if (fd < 0) return platform::fail_last_os();
    MemoryFile file{platform::Fd(fd)};
    if (auto written = platform::write_all(fd, bytes); !written) {
      // On a failed write, file closes the descriptor as it goes out of scope.
      return platform::fail(std::move(written.error()));
    }
    return file;
  }
  std::string path() const { return fmt::format("/proc/self/fd/{}", fd_.get()); }

 private:
  explicit MemoryFile(platform::Fd fd) : fd_(std::move(fd)) {}
  platform::Fd fd_;
};

// Every (name, value) of a configuration file, in file order.
Result<std::vector<std::pair<std::string, std::string>>> read_config_file(const std::string& path) {
  // Repeated keys are kept, and a key without a value is stored with an empty string.
  OwnedConfig config;
  if (git_config_open_ondisk(&config.ptr, path.c_str()) < 0) return platform::fail(git_error());
  OwnedConfigIterator it;
  if (git_config_iterator_new(&it.ptr, config.ptr) < 0) return platform::fail(git_error());
  std::vector<std::pair<std::string, std::string>> entries;
  git_config_entry* entry = nullptr;
  int rc;
  while ((rc = git_config_next(&entry, it.ptr)) == 0) {
    entries.emplace_back(entry->name, entry->value ? entry->value : "");
  }
  // The loop ends with GIT_ITEROVER when every entry has been read; any other code is a libgit2
  // error.
  if (rc != GIT_ITEROVER) return platform::fail(git_error());
  return entries;
}

// Finds a non-tree entry by name in a raw tree.
Result<std::optional<TreeEntry>> find_entry(const Object& tree, std::string_view name) {
  // Scans the entries in order and returns the first one with that name, whatever its mode;
  // nullopt means none matched, and callers check the mode themselves.
  TreeEntries entries(tree.data());
  while (true) {
    auto entry = entries.next();
    if (!entry) return platform::fail(std::move(entry.error()));
    if (!*entry || (*entry)->name == name) return *entry;
  }
}

}  // namespace

// The bytes of .gitmodules, or nothing when the repository has none.
Result<std::optional<std::string>> Handle::gitmodules_text() {
  // The work tree file is used whenever stat finds it; a bare repository skips this step.
  if (const char* workdir = git_repository_workdir(repo_)) {
    Path file = Path(workdir) / ".gitmodules";
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
      auto text = platform::read_file(file);
      if (!text) return platform::fail(std::move(text.error()));
      return std::optional<std::string>(std::move(*text));
    }
  }
  std::optional<ObjectId> blob;
  OwnedIndex index;
  if (git_repository_index(&index.ptr, repo_) < 0) return platform::fail(git_error());
  // Stage 0 is the ordinary entry, not one side of a merge conflict.
  if (const git_index_entry* staged = git_index_get_bypath(index.ptr, ".gitmodules", 0)) {
    blob = from_oid(&staged->id);
  } else {
    // A branch without commits has no tree, so no .gitmodules either.
    if (git_repository_head_unborn(repo_) == 1) return std::nullopt;
    auto head = head_commit();
    if (!head) return platform::fail(std::move(head.error()));
    auto tree_id = peel_to_tree(*head);
    if (!tree_id) return platform::fail(std::move(tree_id.error()));
    auto tree = read_tree(*tree_id);
    if (!tree) return platform::fail(std::move(tree.error()));
    auto entry = find_entry(*tree, ".gitmodules");
    if (!entry) return platform::fail(std::move(entry.error()));
    // A missing entry, or a directory named .gitmodules, means there is none.
    if (!*entry || is_tree_mode((*entry)->mode)) return std::nullopt;
    blob = (*entry)->id;
  }
  // No size bound applies here; a blob reached through tags is also accepted.
  auto object = read_blob(*blob, UINT64_MAX);
  if (!object) return platform::fail(std::move(object.error()));
  if (!*object) return platform::fail(fmt::format("object {} is not a blob", to_hex(*blob)));
  return std::optional<std::string>(std::string((*object)->data()));
}

Status Handle::load_gitmodules() {
  // gitmodules_ is set even when there is no file, as an empty list, so later calls return at
  // once; after an error it stays unset and the next call tries again.
  if (gitmodules_) return {};
  auto text = gitmodules_text();
  if (!text) return platform::fail(std::move(text.error()));
  if (!*text) {
    gitmodules_.emplace();
    return {};
  }
  // libgit2 parses configuration only from files.
  auto file = MemoryFile::with(**text);
  if (!file) return platform::fail(std::move(file.error()));
  auto entries = read_config_file(file->path());
  if (!entries) return platform::fail(std::move(entries.error()));
  gitmodules_ = std::move(*entries);
  return {};
}

Result<std::vector<std::string>> Handle::submodule_names() {
  if (auto loaded = load_gitmodules(); !loaded) return platform::fail(std::move(loaded.error()));
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  constexpr std::string_view kSection = "submodule.";
  for (const auto& [key, value] : *gitmodules_) {
    if (!key.starts_with(kSection)) continue;
    // The name runs from after "submodule." to the last dot, so "submodule.a.b.path" gives "a.b",
    // and "submodule.x" is skipped because its last dot lies inside the prefix.
    size_t last_dot = key.rfind('.');
    if (last_dot < kSection.size()) continue;  // "submodule.x": no subsection
    std::string name = key.substr(kSection.size(), last_dot - kSection.size());
    // Names keep the order of their first appearance, each listed once.
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

Result<std::string> Handle::submodule_path(std::string_view name) {
  if (auto loaded = load_gitmodules(); !loaded) return platform::fail(std::move(loaded.error()));
  std::string key = fmt::format("submodule.{}.path", name);
  const std::string* path = nullptr;
  for (const auto& [k, value] : *gitmodules_) {
    if (k == key) path = &value;  // the last one wins, as in git
  }
  // A path that is present but empty fails just as a missing one does.
  if (!path || path->empty()) {
    return platform::fail(fmt::format("submodule '{}' has no path configured", name));
  }
  return *path;
}

Result<std::optional<ObjectId>> Handle::gitlink(const ObjectId& commit, std::string_view path) {
  // Walks the path one component at a time from the commit's root tree; "a/b" reads "a" in the
  // root tree, then "b" in the tree of a.
  auto tree_id = peel_to_tree(commit);
  if (!tree_id) return platform::fail(std::move(tree_id.error()));
  ObjectId id = *tree_id;
  while (true) {
    size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    auto tree = read_tree(id);
    if (!tree) return platform::fail(std::move(tree.error()));
    auto entry = find_entry(*tree, name);
    if (!entry) return platform::fail(std::move(entry.error()));
    if (!*entry) return std::nullopt;
    if (slash == std::string_view::npos) {
      // The last component has to be a gitlink; a file or directory there gives nullopt, and so
      // does any missing component or a non-tree before the last one.
      if ((*entry)->mode != kGitlinkMode) return std::nullopt;
      return (*entry)->id;
    }
    if (!is_tree_mode((*entry)->mode)) return std::nullopt;
    id = (*entry)->id;
    path.remove_prefix(slash + 1);
  }
}

Result<uint64_t> Handle::first_parent_count(const ObjectId& commit) {
  // A shallow clone lists its boundary commits, whose parents are absent.
  std::unordered_set<std::string> shallow;
  // A missing or unreadable shallow file is treated as no shallow boundary; each line holds the
  // hex id of one boundary commit.
  if (auto text = platform::read_file(Path(git_repository_commondir(repo_)) / "shallow")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      shallow.emplace(rest.substr(0, end));
      // The last line may lack its newline.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }

  auto first = read_object(odb_, commit);
  if (!first) return platform::fail(std::move(first.error()));
  if (first->type() != ObjectType::commit) {
    return platform::fail(fmt::format("object {} is not a commit", to_hex(commit)));
  }
  Object current = std::move(*first);
  ObjectId id = commit;
  // The starting commit counts itself: for a history A, then B, then C, counting from C reaches B
  // and then A, which has no parent, so the result is 3.
  uint64_t count = 1;
  // A boundary commit is counted and ends the walk, because its parents are not present.
  while (!shallow.contains(to_hex(id))) {
    // Header lines up to the first empty one; the first "parent" line is the first parent.
    std::string_view rest = current.data();
    std::optional<ObjectId> parent;
    while (!rest.empty() && rest.front() != '\n') {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.starts_with("parent ")) {
        // A "parent" line whose id fails to parse leaves parent empty, and the walk stops as it
        // would at a root commit.
        parent = parse_hex_id(line.substr(7));
        break;
      }
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (!parent) break;
    id = *parent;
    ++count;
    auto next = read_object(odb_, id);
    if (!next || next->type() != ObjectType::commit) break;  // counted, and the chain ends
    current = std::move(*next);
  }
  return count;
}

// ---- free functions ------------------------------------------------------------------

Result<ObjectId> parse_object_id(std::string_view text) {
  // The length is checked before the characters, so a short text of bad characters reports its
  // size.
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
  struct stat st;
  // A missing index, or any other stat failure, passes; only an existing index under 32 bytes
  // fails.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (static_cast<uint64_t>(st.st_size) < kMinimum) {
    return platform::fail(fmt::format("git index file {} is truncated ({} bytes, minimum {})",
                                      path.string(), st.st_size, kMinimum));
  }
  return {};
}

}  // namespace brisq::git
