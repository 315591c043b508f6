#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brisq {

// The components of a repository path, split by the Windows rules whatever the host:
// "/" and "\" both separate, a drive ("c:") or a "\\"-introduced prefix is split off
// first, empty and "." pieces are dropped, ".." is a parent. Views into the path.
enum class PathComponentKind { prefix, root, current, parent, normal };

struct PathComponent {
  PathComponentKind kind;
  std::string_view text;
  bool operator==(const PathComponent&) const = default;
};

class PathComponents {
 public:
  explicit PathComponents(std::string_view path);
  std::optional<PathComponent> next();

 private:
  enum class Stage { prefix, root, body };
  std::string_view path_;
  std::size_t pos_ = 0;
  std::size_t prefix_len_;
  Stage stage_ = Stage::prefix;
  bool first_piece_ = true;
};

// A normal component begins with ".".
bool is_hidden_path(std::string_view path);

// The last component when it is a normal one; nothing otherwise.
std::optional<std::string_view> path_file_name(std::string_view path);

// The hidden test and the file name in one scan: nothing when the path is hidden
// or has no file name.
std::optional<std::string_view> visible_file_name(std::string_view path);

}  // namespace brisq
