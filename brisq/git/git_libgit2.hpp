#pragma once

// What the sources of brisq/git share about libgit2; not for use outside them.

#include <git2.h>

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

// A libgit2 object freed when it goes.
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

Result<Object> read_object(git_odb* odb, const ObjectId& id);
// The id after "<keyword> " on the first line of a commit ("tree") or tag ("object").
Result<ObjectId> leading_id(std::string_view data, std::string_view keyword, const ObjectId& of);
// Annotated tags may name tags; a chain longer than this is not a real repository.
constexpr int kMaxTagChain = 64;
// What the annotated tag `tag` (whose id is `id`) names.
inline Result<ObjectId> tag_target(const Object& tag, const ObjectId& id) {
  return leading_id(tag.data(), "object", id);
}
// The first entry called `name` in a raw tree; nothing when there is none.
Result<std::optional<TreeEntry>> find_entry(const Object& tree, std::string_view name);

}  // namespace brisq::git::detail
