#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filetypes/glob_set.hpp"
#include "filetypes/ignore_error.hpp"

namespace filetypes {

// A named kind of file and the globs of its file names, in the order they were added
// (a glob may appear twice).
struct FileTypeEntry {
  std::string name;
  std::vector<std::string> globs;
  bool operator==(const FileTypeEntry&) const = default;
};

enum class SelectionKind { select, negate };

struct TypeSelection {
  SelectionKind kind;
  std::string name;
};

class FileTypeMatcher;

// Collects type definitions and the selections of types to match.
class FileTypeMatcherBuilder {
 public:
  // Defines name when it is new and appends glob to its globs; the glob is parsed only
  // when the matcher is built. A name must be letters and digits and not "all".
  Result<void> add_type_glob(std::string_view name, std::string_view glob);
  // A "name:glob" definition.
  Result<void> add_def(std::string_view definition);
  // Every row of the built-in table; a failure stops the process (it cannot happen).
  void add_default_types();

  // The names are looked up only when the matcher is built.
  void select_type(std::string_view name);
  void negate_type(std::string_view name);

  // The defined names in the map's own order.
  std::vector<std::string> defined_names() const;

  const std::unordered_map<std::string, FileTypeEntry>& types() const { return types_; }
  const std::vector<TypeSelection>& selections() const { return selections_; }

 private:
  std::unordered_map<std::string, FileTypeEntry> types_;
  std::vector<TypeSelection> selections_;
};

// The selected types compiled into one glob set. Immutable; shared by every thread.
class FileTypeMatcher {
 public:
  struct Selection {
    SelectionKind kind;
    std::string name;
    FileTypeEntry entry;
  };
  // Which selection, and which glob of its entry, a glob of the set came from.
  struct GlobOwner {
    uint32_t selection;
    uint32_t glob;
  };

  // True when the selection owning the last matching glob of the set is a select.
  // name is a file name; a "\" in it reads as "/". No lock, no allocation.
  bool match_file_type(std::string_view name) const;

  // Every defined type, globs and entries sorted by byte order. Matching ignores it.
  const std::vector<FileTypeEntry>& definitions() const { return definitions_; }
  const std::vector<Selection>& selections() const { return selections_; }
  bool any_selected() const { return any_selected_; }
  const std::vector<GlobOwner>& glob_owners() const { return glob_owners_; }
  const GlobSet& glob_set() const { return glob_set_; }

 private:
  friend Result<FileTypeMatcher> build_file_type_matcher(const FileTypeMatcherBuilder& builder);

  std::vector<FileTypeEntry> definitions_;
  std::vector<Selection> selections_;
  bool any_selected_ = false;
  std::vector<GlobOwner> glob_owners_;
  GlobSet glob_set_;
};

Result<FileTypeMatcher> build_file_type_matcher(const FileTypeMatcherBuilder& builder);

}  // namespace filetypes
