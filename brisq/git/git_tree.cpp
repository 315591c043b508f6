#include <cstdint>
#include <cstring>

#include "brisq/git/git.hpp"
#include "brisq/git/git_libgit2.hpp"

// Raw tree objects, read entry by entry without libgit2's checks on names and modes.
namespace brisq::git {

Result<std::optional<TreeEntry>> TreeEntries::next() {
  if (rest_.empty()) return std::nullopt;
  size_t space = rest_.find(' ');
  if (space == 0 || space == std::string_view::npos) {
    return platform::fail("failed to parse tree: malformed mode");
  }
  // Any number of digits, as git reads them: some tools wrote zero-padded modes.
  uint64_t mode = 0;
  for (char c : rest_.substr(0, space)) {
    if (c < '0' || c > '7') return platform::fail("failed to parse tree: malformed mode");
    mode = mode * 8 + static_cast<uint64_t>(c - '0');
    if (mode > UINT32_MAX) return platform::fail("failed to parse tree: malformed mode");
  }
  size_t nul = rest_.find('\0', space + 1);
  if (nul == std::string_view::npos) {
    return platform::fail("failed to parse tree: malformed entry name");
  }
  if (rest_.size() - nul - 1 < 20) {
    return platform::fail("failed to parse tree: truncated object id");
  }
  TreeEntry entry;
  entry.mode = static_cast<uint32_t>(mode);
  entry.name = rest_.substr(space + 1, nul - space - 1);
  std::memcpy(entry.id.data(), rest_.data() + nul + 1, entry.id.size());
  rest_.remove_prefix(nul + 1 + entry.id.size());
  return entry;
}

namespace detail {

Result<std::optional<TreeEntry>> find_entry(const Object& tree, std::string_view name) {
  TreeEntries entries(tree.data());
  while (true) {
    auto entry = TRY(entries.next());
    if (!entry || entry->name == name) return entry;
  }
}

}  // namespace detail

}  // namespace brisq::git
