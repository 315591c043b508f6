/*
 * Splits repository paths by Windows rules and builds the hidden and file-name tests on that
 * split. The constructor measures any prefix once; PathComponents::next then yields the prefix, a
 * root separator if one follows it, and the body pieces, using pos_, stage_ and first_piece_ to
 * resume. Each test makes one full pass with a fresh PathComponents.
 */
#include "brisq/indexing/filter_path.hpp"

namespace brisq {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The end of the component that starts at pos: the next separator or the end.
std::size_t component_end(std::string_view path, std::size_t pos) {
  while (pos < path.size() && !is_separator(path[pos])) ++pos;
  return pos;
}

// Length of the prefix at the start of path, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
  // For "c:\x" this returns 2, for "\\srv\share\x" it returns 11 (through "share"), and for
  // "dir/x" it returns 0.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    auto marked = [&](char mark) {
      return path.size() >= 4 && path[2] == mark && is_separator(path[3]);
    };
    if (marked('?')) {  // verbatim: \\?\UNC\server\share, \\?\C:, \\?\anything
      std::string_view rest = path.substr(4);
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
        // Offset 8 is just past "\\?\UNC\". For "\\?\UNC\srv\share\x" server_end is 11, and the
        // result is 17, the end of "share".
        std::size_t server_end = component_end(path, 8);
        if (server_end == path.size()) return server_end;
        return component_end(path, server_end + 1);
      }
      // For "\\?\C:\x" the prefix is the six characters "\\?\C:".
      if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return 6;
      return component_end(path, 4);
    }
    if (marked('.')) return component_end(path, 4);  // device: \\.\COM42
    // UNC: \\server\share, only with both names present.
    std::size_t server_end = component_end(path, 2);
    // An empty or lone server name, as in "\\\x" or "\\srv", means no prefix: the leading
    // separator becomes the root and the empty piece is dropped.
    if (server_end == 2 || server_end == path.size()) return 0;
    std::size_t share_end = component_end(path, server_end + 1);
    // An empty share, as in "\\srv\\x", also gives no prefix.
    return share_end == server_end + 1 ? 0 : share_end;
  }
  // A drive without a separator, as in "c:foo", is a prefix with no root, and "foo" is the first
  // body piece.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  return 0;
}

}  // namespace

PathComponents::PathComponents(std::string_view path)
    : path_(path), prefix_len_(prefix_length(path)) {}

std::optional<PathComponent> PathComponents::next() {
  if (stage_ == Stage::prefix) {
    stage_ = Stage::root;
    if (prefix_len_ > 0) {
      pos_ = prefix_len_;
      return PathComponent{PathComponentKind::prefix, path_.substr(0, prefix_len_)};
    }
  }
  if (stage_ == Stage::root) {
    stage_ = Stage::body;
    // A root is only the separator right after the prefix; pos_++ steps past it so the body starts
    // after it.
    if (pos_ < path_.size() && is_separator(path_[pos_])) {
      first_piece_ = false;
      return PathComponent{PathComponentKind::root, path_.substr(pos_++, 1)};
    }
  }
  while (pos_ < path_.size()) {
    std::size_t end = component_end(path_, pos_);
    std::string_view piece = path_.substr(pos_, end - pos_);
    // "." is kept only as the first piece, with no root before it. So "./a" yields current then
    // "a", while "/." and "a/." drop it.
    bool first = first_piece_;
    first_piece_ = false;
    // pos_ steps past the separator, or stays at the end when the piece ran to it.
    pos_ = end < path_.size() ? end + 1 : end;
    if (piece.empty()) continue;
    if (piece == ".") {
      if (first) return PathComponent{PathComponentKind::current, piece};
      continue;
    }
    if (piece == "..") return PathComponent{PathComponentKind::parent, piece};
    return PathComponent{PathComponentKind::normal, piece};
  }
  return std::nullopt;
}

bool is_hidden_path(std::string_view path) {
  PathComponents components(path);
  while (auto c = components.next()) {
    // Empty pieces are never returned, so front() always has a character. "." and ".." are not
    // normal, so "./a" and "../a" are not hidden.
    if (c->kind == PathComponentKind::normal && c->text.front() == '.') return true;
  }
  return false;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::optional<std::string_view> name;
  PathComponents components(path);
  while (auto c = components.next()) {
    // A trailing "." or ".." leaves no name, while a trailing separator keeps the last piece:
    // "a/b/" gives "b".
    name = c->kind == PathComponentKind::normal ? std::optional(c->text) : std::nullopt;
  }
  return name;
}

std::optional<std::string_view> visible_file_name(std::string_view path) {
  std::optional<std::string_view> name;
  PathComponents components(path);
  while (auto c = components.next()) {
    if (c->kind != PathComponentKind::normal) {
      name.reset();
      continue;
    }
    // Any hidden component, not only the last one, makes the whole path yield nothing.
    if (c->text.front() == '.') return std::nullopt;
    name = c->text;
  }
  return name;
}

}  // namespace brisq
