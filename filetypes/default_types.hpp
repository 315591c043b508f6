#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace filetypes {

// One row of the built-in table: a name (and at most one alias sharing the globs) and
// the globs a file name must match whole.
struct DefaultFileType {
  std::vector<std::string_view> names;
  std::vector<std::string_view> globs;
};

// The built-in rows, in ascending order of their first name. Built once, never freed.
std::span<const DefaultFileType> default_file_types();

}  // namespace filetypes
