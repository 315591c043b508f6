/*
 * Reads the `sandbox` value of a policy file into a SandboxPolicy, either as an object tagged by a
 * "type" key or as an array whose first element is the tag. read_sandbox_policy first collects the
 * tag and buffers every other entry or element as a generic JsonValue, so the tag may come after
 * the fields; only then does it dispatch on the tag. Buffered values are checked through Fields,
 * which pins each such error to the reader's offset at the end of the value. read_field then
 * stores each key into the variant. Object form matches keys by name against the field tables,
 * array form by position.
 */
#include "packages/sandbox-helper/native/sandbox/main/sandbox_policy_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {
namespace {

using platform::fail;
using platform::Result;
using platform::Status;

// Enumerator order must match kTags, because read_tag casts the matching index to Tag.
enum class Tag { insecure_none, workspace_readwrite, workspace_readonly };

constexpr std::array<std::string_view, 3> kTags = {"insecure_none", "workspace_readwrite",
                                                   "workspace_readonly"};

// Field keys in declaration order, which is also their order in the array form.
constexpr std::array<std::string_view, 9> kReadwriteFields = {"cwd",
                                                              "readBoundary",
                                                              "hardcodedReadPaths",
                                                              "additionalReadwritePaths",
                                                              "additionalReadonlyPaths",
                                                              "networkAccess",
                                                              "disableTmpWrite",
                                                              "blockGitWrites",
                                                              "ignoreMapping"};
// Lacking disableTmpWrite and blockGitWrites, this table puts ignoreMapping at index 6 in array
// form rather than 8.
constexpr std::array<std::string_view, 7> kReadonlyFields = {"cwd",
                                                             "readBoundary",
                                                             "hardcodedReadPaths",
                                                             "additionalReadwritePaths",
                                                             "additionalReadonlyPaths",
                                                             "networkAccess",
                                                             "ignoreMapping"};

Result<Tag> read_tag(JsonReader& reader) {
  // A tag that is not a string fails at the tag's own position, before anything of it is read.
  if (reader.peek() != '"') return fail(reader.invalid_type("variant identifier"));
  std::string name = TRY(reader.read_string());
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (name == kTags[i]) return static_cast<Tag>(i);
  }
  return fail(reader.error(
      fmt::format("unknown variant `{}`, expected one of `insecure_none`, `workspace_readwrite`, "
                  "`workspace_readonly`",
                  json_escape(name))));
}

// Errors found while reading the buffered fields: all at the end of the `sandbox` value.
class Fields {
 public:
  // `end` is an offset in the reader's text; the reader is held by reference and must outlive this
  // object.
  Fields(const JsonReader& reader, size_t end) : reader_(reader), end_(end) {}

  std::unexpected<platform::Error> error(std::string_view message) const {
    return fail(reader_.error_at(end_, message));
  }
  std::unexpected<platform::Error> invalid_type(const JsonValue& found,
                                                std::string_view expected) const {
    return error(fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
  }

  Result<std::string> text(const JsonValue& value) const {
    if (auto* s = value.as_string()) return *s;
    return invalid_type(value, "a string");
  }

  Result<bool> boolean(const JsonValue& value) const {
    if (auto* b = value.as_bool()) return *b;
    return invalid_type(value, "a boolean");
  }

  // A single non-string element fails the whole list.
  Result<std::vector<std::string>> texts(const JsonValue& value) const {
    auto* array = value.as_array();
    if (!array) return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    for (auto& element : *array) out.push_back(TRY(text(element)));
    return out;
  }

  Result<std::optional<PathMap>> path_map(const JsonValue& value) const {
    if (value.is_null()) return std::nullopt;
    auto* object = value.as_object();
    if (!object) return invalid_type(value, "a map");
    PathMap map;
    // Assigning through operator[] means a key repeated in the object, visited in written order,
    // keeps the list of its last occurrence.
    for (auto& [key, list] : *object) map[key] = TRY(texts(list));
    return map;
  }

  // Accepts a bare name such as "workspace", or a one-key map such as {"workspace": null} or
  // {"workspace": {}}.
  Result<ReadBoundary> read_boundary(const JsonValue& value) const {
    const std::string* name = value.as_string();
    if (auto* object = value.as_object()) {
      // Both {} and a map with two keys are refused here.
      if (object->size() != 1) return error("invalid value: map, expected map with a single key");
      const JsonValue& unit = object->front().second;
      name = &object->front().first;
      // The key's name is checked before its value, so an unknown name is reported ahead of a
      // wrong unit value.
      TRY(boundary_name(*name));
      auto* empty = unit.as_object();
      if (!unit.is_null() && !(empty && empty->empty())) {
        return invalid_type(unit, "unit variant");
      }
    }
    // name is null only when value is neither a string nor an object; for an object it was pointed
    // at the key above.
    if (!name) return invalid_type(value, "a string or a map with a single key");
    return boundary_name(*name);
  }

 private:
  Result<ReadBoundary> boundary_name(const std::string& name) const {
    if (name == "system") return ReadBoundary::system;
    if (name == "workspace") return ReadBoundary::workspace;
    return error(
        fmt::format("unknown variant `{}`, expected `system` or `workspace`", json_escape(name)));
  }

  const JsonReader& reader_;
  size_t end_;
};

// Reads one field of a workspace variant by its key.
template <class V>
Status read_field(V& out, std::string_view key, const JsonValue& value, const Fields& fields) {
  // A key known to neither variant falls through every branch and leaves out unchanged.
  if (key == "cwd") {
    out.cwd = TRY(fields.text(value));
    // The system takes a folder name up to its first NUL: the command would run elsewhere.
    if (out.cwd.find('\0') != std::string::npos) {
      return fields.error("invalid value: `cwd` holds a NUL character, which no folder name can");
    }
  } else if (key == "readBoundary") {
    out.read_boundary = TRY(fields.read_boundary(value));
  } else if (key == "hardcodedReadPaths") {
    out.hardcoded_read_paths = TRY(fields.texts(value));
  } else if (key == "additionalReadwritePaths") {
    out.additional_readwrite_paths = TRY(fields.texts(value));
  } else if (key == "additionalReadonlyPaths") {
    out.additional_readonly_paths = TRY(fields.path_map(value));
  } else if (key == "networkAccess") {
    out.network_access = TRY(fields.boolean(value));
  } else if (key == "ignoreMapping") {
    out.ignore_mapping = TRY(fields.path_map(value));
  } else if constexpr (std::is_same_v<V, WorkspaceReadwrite>) {
    if (key == "disableTmpWrite") {
      out.disable_tmp_write = TRY(fields.boolean(value));
    } else if (key == "blockGitWrites") {
      out.block_git_writes = TRY(fields.boolean(value));
    }
  }
  return {};
}

template <class V>
Result<V> workspace_from_object(const JsonValue::Object& entries,
                                std::span<const std::string_view> keys, const Fields& fields) {
  V out;
  // seen is indexed like keys; entries keeps repeated keys, so a duplicate is caught here.
  std::vector<bool> seen(keys.size());
  for (auto& [key, value] : entries) {
    auto known = std::find(keys.begin(), keys.end(), key);
    if (known == keys.end()) continue;
    auto index = static_cast<size_t>(known - keys.begin());
    if (seen[index]) return fields.error(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    TRY(read_field(out, key, value, fields));
  }
  // Only cwd, index 0 in both tables, is required; every other field keeps its default.
  if (!seen[0]) return fields.error("missing field `cwd`");
  return out;
}

template <class V>
Result<V> workspace_from_array(const JsonValue::Array& elements,
                               std::span<const std::string_view> keys, std::string_view name,
                               const Fields& fields) {
  // For example, "struct variant SandboxPolicy::WorkspaceReadonly with 7 elements".
  auto expected =
      fmt::format("struct variant SandboxPolicy::{} with {} elements", name, keys.size());
  V out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i < elements.size()) {
      TRY(read_field(out, keys[i], elements[i], fields));
    } else if (i == 0 || i == 4 || i == keys.size() - 1) {
      // cwd and the two path maps have no default in this form.
      return fields.error(fmt::format("invalid length {}, expected {}", i, expected));
    }
  }
  // Extra elements are refused only after the known ones were read, so a type error in an earlier
  // element is reported first.
  if (elements.size() > keys.size()) {
    return fields.error(fmt::format("invalid length {}, expected {}", elements.size(), expected));
  }
  return out;
}

}  // namespace

Result<SandboxPolicy> read_sandbox_policy(JsonReader& reader) {
  auto start = reader.peek();
  if (start != '{' && start != '[') {
    return fail(reader.invalid_type("internally tagged enum SandboxPolicy"));
  }
  std::optional<Tag> tag;
  // Repeated keys stay in entries, in order, for workspace_from_object to detect.
  JsonValue::Object entries;  // object form: every entry but the tag, in order
  JsonValue::Array elements;  // array form: every element after the tag
  bool object_form = start == '{';
  if (object_form) {
    TRY(reader.begin_object());
    while (auto key = TRY(reader.next_key())) {
      if (*key == "type") {
        // A repeated tag fails at once at the reader's position, unlike the buffered fields, whose
        // errors wait for the end.
        if (tag) return fail(reader.error("duplicate field `type`"));
        tag = TRY(read_tag(reader));
      } else {
        // Keys are kept as written, not sorted, so path_map sees a repeated key's occurrences in
        // order and keeps the last.
        JsonValue value = TRY(reader.read_value(JsonKeys::as_written));
        entries.emplace_back(std::move(*key), std::move(value));
      }
    }
  } else {
    TRY(reader.begin_array());
    // An empty array leaves tag unset and ends in "missing field `type`".
    if (TRY(reader.next_element())) {
      tag = TRY(read_tag(reader));
      while (TRY(reader.next_element())) {
        elements.push_back(TRY(reader.read_value(JsonKeys::as_written)));
      }
    }
  }

  // The offset is taken after the whole value was read, so every Fields error points at its end.
  Fields fields(reader, reader.offset());
  if (!tag) return fields.error("missing field `type`");
  switch (*tag) {
    case Tag::insecure_none:
      // Only array form can carry extra data here; in object form, entries besides the tag are
      // ignored for insecure_none.
      if (!elements.empty()) {
        return fields.error(fmt::format(
            "invalid length {}, expected variant SandboxPolicy::InsecureNone with 0 elements",
            elements.size()));
      }
      return SandboxPolicy{InsecureNone{}};
    case Tag::workspace_readwrite:
      if (object_form) {
        return SandboxPolicy{
            TRY(workspace_from_object<WorkspaceReadwrite>(entries, kReadwriteFields, fields))};
      }
      return SandboxPolicy{TRY(workspace_from_array<WorkspaceReadwrite>(
          elements, kReadwriteFields, "WorkspaceReadwrite", fields))};
    case Tag::workspace_readonly:
      if (object_form) {
        return SandboxPolicy{
            TRY(workspace_from_object<WorkspaceReadonly>(entries, kReadonlyFields, fields))};
      }
      return SandboxPolicy{TRY(workspace_from_array<WorkspaceReadonly>(
          elements, kReadonlyFields, "WorkspaceReadonly", fields))};
  }
  // Reached only if tag holds a value outside the three the switch covers.
  platform::fatal("unknown sandbox policy tag");
}

}  // namespace sandbox
