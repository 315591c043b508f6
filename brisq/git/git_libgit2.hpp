#pragma once

// What the sources of brisq/git share about libgit2; not for use outside them.

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "brisq/git/git.hpp"

namespace brisq::git::detail {

// Initialises libgit2 once per process.
void init_library();
// libgit2's last error as an error value.
platform::Error git_error();

inline const git_oid* as_oid(const ObjectId& id) {
  return reinterpret_cast<const git_oid*>(id.data());
}

inline ObjectId from_oid(const git_oid* oid) {
  ObjectId id;
  std::memcpy(id.data(), oid->id, id.size());
  return id;
}

Result<Object> read_object(git_odb* odb, const ObjectId& id);
// The id after "<keyword> " on the first line of a commit ("tree") or tag ("object").
Result<ObjectId> leading_id(std::string_view data, std::string_view keyword, const ObjectId& of);
// Annotated tags may name tags; a chain longer than this is not a real repository.
constexpr int kMaxTagChain = 64;
// Follows annotated tags from `object` (the object `id`) to what they name, through at
// most kMaxTagChain tags: `id` and `object` end as the first object that is not a tag, or
// as the last tag of a longer chain. A tag's target larger than `max_size` is not read:
// false, with `id` naming it and `object` the tag.
Result<bool> peel_tags(git_odb* odb, ObjectId& id, Object& object, uint64_t max_size = UINT64_MAX);
// The first entry called `name` in a raw tree; nothing when there is none.
Result<std::optional<TreeEntry>> find_entry(const Object& tree, std::string_view name);

}  // namespace brisq::git::detail
