/*
 * Builds a matcher from named file types and an ordered list of select and negate requests. The
 * builder keeps each type's globs unparsed. build_file_type_matcher copies the definitions sorted,
 * then parses the globs of every selection, in request order, into one GlobSet. glob_owners_
 * records which selection each set index came from. match_file_type takes the highest-index
 * matching glob, so a later selection overrides an earlier one for the same file.
 */
#include "filetypes/file_type_matcher.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "filetypes/default_types.hpp"

namespace filetypes {
namespace {

// Code points from kRawByteBase up stand for bytes that are not UTF-8 and never count. Below that,
// ICU's Alphabetic property or a decimal, letter or other number category decides.
bool is_alphanumeric(char32_t c) {
  if (c >= kRawByteBase) return false;
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The name "all" is refused outright. An empty name has no code points and so passes.
bool is_valid_type_name(std::string_view name) {
  if (name == "all") return false;
  for (std::size_t pos = 0; pos < name.size();) {
    if (!is_alphanumeric(next_code_point(name, pos))) return false;
  }
  return true;
}

}  // namespace

Result<void> FileTypeMatcherBuilder::add_type_glob(std::string_view name, std::string_view glob) {
  if (!is_valid_type_name(name)) return fail(IgnoreError::InvalidDefinition{});
  // try_emplace builds an entry only for a new name. A glob already in the list is appended again,
  // not merged.
  auto [it, added] = types_.try_emplace(std::string(name));
  if (added) it->second.name = name;
  it->second.globs.emplace_back(glob);
  return {};
}

Result<void> FileTypeMatcherBuilder::add_def(std::string_view definition) {
  // The split is at the first colon, so "rs:a:b" defines type rs with glob "a:b".
  std::size_t colon = definition.find(':');
  if (colon == std::string_view::npos) return fail(IgnoreError::InvalidDefinition{});
  return add_type_glob(definition.substr(0, colon), definition.substr(colon + 1));
}

void FileTypeMatcherBuilder::add_default_types() {
  // Each name of a row, an alias included, gets its own entry with all of the row's globs.
  for (const DefaultFileType& row : default_file_types()) {
    for (std::string_view name : row.names) {
      for (std::string_view glob : row.globs) {
        if (auto added = add_type_glob(name, glob); !added) {
          platform::fatal("adding a default type should never fail: " + added.error().debug());
        }
      }
    }
  }
}

void FileTypeMatcherBuilder::select_type(std::string_view name) {
  selections_.push_back({SelectionKind::select, std::string(name)});
}

void FileTypeMatcherBuilder::negate_type(std::string_view name) {
  selections_.push_back({SelectionKind::negate, std::string(name)});
}

std::vector<std::string> FileTypeMatcherBuilder::defined_names() const {
  std::vector<std::string> names;
  names.reserve(types_.size());
  for (const auto& [name, entry] : types_) names.push_back(name);
  return names;
}

Result<FileTypeMatcher> build_file_type_matcher(const FileTypeMatcherBuilder& builder) {
  FileTypeMatcher m;
  for (const auto& [name, entry] : builder.types()) {
    m.definitions_.push_back(entry);
    std::sort(m.definitions_.back().globs.begin(), m.definitions_.back().globs.end());
  }
  std::sort(m.definitions_.begin(), m.definitions_.end(),
            [](const FileTypeEntry& a, const FileTypeEntry& b) { return a.name < b.name; });
  // Decided from the requests alone, before any name is looked up.
  m.any_selected_ =
      std::any_of(builder.selections().begin(), builder.selections().end(),
                  [](const TypeSelection& s) { return s.kind == SelectionKind::select; });

  std::vector<Glob> globs;
  for (const TypeSelection& selection : builder.selections()) {
    auto it = builder.types().find(selection.name);
    if (it == builder.types().end()) {
      return fail(IgnoreError::UnrecognizedFileType{selection.name});
    }
    // The index this selection will get when it is pushed below, after its globs.
    const auto s = static_cast<uint32_t>(m.selections_.size());
    const FileTypeEntry& entry = it->second;
    for (uint32_t g = 0; g < entry.globs.size(); ++g) {
      auto glob = Glob::parse(entry.globs[g]);
      if (!glob) return fail(IgnoreError::Glob{entry.globs[g], glob.error().text()});
      globs.push_back(std::move(*glob));
      // glob_owners_[i] describes globs[i], which becomes index i of the set.
      m.glob_owners_.push_back({s, g});
    }
    m.selections_.push_back({selection.kind, selection.name, entry});
  }
  // Compiling the set cannot fail: every glob has a strategy.
  m.glob_set_ = GlobSet(std::move(globs));
  return m;
}

bool FileTypeMatcher::match_file_type(std::string_view name) const {
  if (glob_set_.empty()) return false;
  std::optional<uint32_t> last;
  // Names without a backslash are matched in place; only the others are copied so that "\" can be
  // turned into "/".
  if (name.find('\\') == std::string_view::npos) {
    last = glob_set_.last_match(name);
  } else {
    std::string candidate(name);
    std::replace(candidate.begin(), candidate.end(), '\\', '/');
    last = glob_set_.last_match(candidate);
  }
  if (!last) return false;
  // Take "select rust" followed by "negate rust". The same globs appear twice and the negate's
  // copies hold the higher indices, so a .rs file yields false.
  return selections_[glob_owners_[*last].selection].kind == SelectionKind::select;
}

}  // namespace filetypes
