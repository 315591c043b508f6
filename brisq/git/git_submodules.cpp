#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brisq/git/git.hpp"
#include "brisq/git/git_libgit2.hpp"
#include "platform/files.hpp"

// The submodules of a repository, as its .gitmodules lists them.
namespace brisq::git {
namespace {

using namespace detail;

// Bytes behind a file name that only this process can open and nothing has to remove:
// an anonymous memory file, named through /proc/self/fd.
class MemoryFile {
 public:
  static Result<MemoryFile> with(std::string_view bytes) {
    auto fd = TRY(platform::create_memory_file("gitmodules"));
    MemoryFile file{std::move(fd)};
    TRY(platform::write_all(file.fd_.get(), bytes));
    return file;
  }
  std::string path() const { return fmt::format("/proc/self/fd/{}", fd_.get()); }

 private:
  explicit MemoryFile(platform::Fd fd) : fd_(std::move(fd)) {}
  platform::Fd fd_;
};

// Every (name, value) of a configuration file, in file order.
Result<std::vector<std::pair<std::string, std::string>>> read_config_file(const std::string& path) {
  Owned<git_config> config;
  if (git_config_open_ondisk(config.out(), path.c_str()) < 0) return platform::fail(git_error());
  Owned<git_config_iterator> it;
  if (git_config_iterator_new(it.out(), config.get()) < 0) return platform::fail(git_error());
  std::vector<std::pair<std::string, std::string>> entries;
  git_config_entry* entry = nullptr;
  int rc;
  while ((rc = git_config_next(&entry, it.get())) == 0) {
    entries.emplace_back(entry->name, entry->value ? entry->value : "");
  }
  if (rc != GIT_ITEROVER) return platform::fail(git_error());
  return entries;
}

}  // namespace

// The bytes of .gitmodules, or nothing when the repository has none.
Result<std::optional<Handle::Gitmodules>> Handle::gitmodules_text() {
  if (const char* workdir = git_repository_workdir(repo_.get())) {
    Path file = Path(workdir) / ".gitmodules";
    if (platform::size_of(file)) {
      auto text = platform::read_file(file);
      if (!text) {
        // The system's text alone ("Is a directory") would not say which file.
        std::string why = text.error().text();
        text =
            with_context(std::move(text), fmt::format("could not read {}: {}", file.string(), why));
      }
      return std::optional<Gitmodules>({file.string(), TRY(std::move(text))});
    }
  }
  std::optional<ObjectId> blob;
  Owned<git_index> index;
  if (git_repository_index(index.out(), repo_.get()) < 0) return platform::fail(git_error());
  if (const git_index_entry* staged = git_index_get_bypath(index.get(), ".gitmodules", 0)) {
    blob = from_oid(&staged->id);
  } else {
    // A branch without commits has no tree, so no .gitmodules either.
    if (git_repository_head_unborn(repo_.get()) == 1) return std::nullopt;
    auto head = TRY(head_commit());
    auto tree_id = TRY(peel_to_tree(head));
    auto tree = TRY(read_tree(tree_id));
    auto entry = TRY(find_entry(tree, ".gitmodules"));
    if (!entry || is_tree_mode(entry->mode)) return std::nullopt;
    blob = entry->id;
  }
  auto object = TRY(read_blob(*blob, UINT64_MAX));
  if (!object) return platform::fail(fmt::format("object {} is not a blob", to_hex(*blob)));
  return std::optional<Gitmodules>({".gitmodules", std::string(object->data())});
}

Status Handle::load_gitmodules() {
  if (gitmodules_) return {};
  auto text = TRY(gitmodules_text());
  if (!text) {
    gitmodules_.emplace();
    return {};
  }
  // libgit2 parses configuration only from files.
  auto file = TRY(MemoryFile::with(text->text));
  auto entries = read_config_file(file.path());
  if (!entries) {
    // libgit2 names the file it parsed, which is our memory file: name the real one.
    std::string message = entries.error().text();
    std::string stand_in = file.path();
    for (size_t at; (at = message.find(stand_in)) != std::string::npos;)
      message.replace(at, stand_in.size(), text->origin);
    return platform::fail(message);
  }
  gitmodules_ = std::move(*entries);
  return {};
}

Result<std::vector<std::string>> Handle::submodule_names() {
  TRY(load_gitmodules());
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  constexpr std::string_view kSection = "submodule.";
  for (const auto& [key, value] : *gitmodules_) {
    if (!key.starts_with(kSection)) continue;
    size_t last_dot = key.rfind('.');
    if (last_dot < kSection.size()) continue;  // "submodule.x": no subsection
    std::string name = key.substr(kSection.size(), last_dot - kSection.size());
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

Result<std::string> Handle::submodule_path(std::string_view name) {
  TRY(load_gitmodules());
  std::string key = fmt::format("submodule.{}.path", name);
  const std::string* path = nullptr;
  for (const auto& [k, value] : *gitmodules_) {
    if (k == key) path = &value;  // the last one wins, as in git
  }
  if (!path || path->empty()) {
    return platform::fail(fmt::format("submodule '{}' has no path configured", name));
  }
  return *path;
}

Result<std::optional<ObjectId>> Handle::gitlink(const ObjectId& commit, std::string_view path) {
  auto tree_id = TRY(peel_to_tree(commit));
  ObjectId id = tree_id;
  while (true) {
    size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    auto tree = TRY(read_tree(id));
    auto entry = TRY(find_entry(tree, name));
    if (!entry) return std::nullopt;
    if (slash == std::string_view::npos) {
      if (entry->mode != kGitlinkMode) return std::nullopt;
      return entry->id;
    }
    if (!is_tree_mode(entry->mode)) return std::nullopt;
    id = entry->id;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace brisq::git
