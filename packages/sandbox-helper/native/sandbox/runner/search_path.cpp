/*
 * Edits PATH and PATHEXT in an EnvironmentMap, reading each from the map first and then from the
 * process environment, so the deny stubs' folder comes first on PATH and .BAT and .CMD lead
 * PATHEXT. why_path_cannot_name lets a caller check a folder before prepend_to_path puts it in.
 * Both edits write back with set, so the map then holds the value even when it came from the
 * process.
 */
#include "packages/sandbox-helper/native/sandbox/runner/search_path.hpp"

#include <optional>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The map's value of `name`, else the process's own when it is text.
std::optional<std::string> current_value(const EnvironmentMap& env, std::string_view name) {
  if (const std::string* value = env.find(name)) return *value;
  std::optional<std::string> inherited = platform::environment_variable(name);
  // An inherited value that is not UTF-8 counts as absent, so the caller's default is used in its
  // place.
  if (inherited && !platform::is_utf8(*inherited)) return std::nullopt;
  return inherited;
}

}  // namespace

std::optional<std::string_view> why_path_cannot_name(std::string_view folder) {
  if (!folder.starts_with('/')) return "it is not absolute";
  if (folder.find(kPathSeparator) != std::string_view::npos) return "it holds \":\"";
  if (!platform::is_utf8(folder)) return "it is not UTF-8";
  return std::nullopt;
}

void prepend_to_path(EnvironmentMap& env, std::string_view folder) {
  std::string path = current_value(env, "PATH").value_or("");
  // With no ":" in PATH, find gives npos and the whole PATH is the one entry; an empty PATH gives
  // an empty first entry.
  std::string_view first = std::string_view(path).substr(0, path.find(kPathSeparator));
  if (first == folder) return;
  std::string updated(folder);
  // An empty PATH gives just the folder, with no trailing ":" that would add an empty entry.
  if (!path.empty()) updated += kPathSeparator + path;
  env.set("PATH", std::move(updated));
}

void reorder_pathext(EnvironmentMap& env) {
  std::string list = current_value(env, "PATHEXT").value_or(std::string(kDefaultPathExt));
  std::vector<std::string_view> pieces;
  std::string_view rest = list;
  for (;;) {
    size_t semicolon = rest.find(';');
    // Skips the empty pieces left by ";;", a leading ";" or a trailing one: "a;;b;" yields "a" and
    // "b".
    if (semicolon != 0 && !rest.empty()) pieces.push_back(rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }

  std::vector<std::string_view> front, others;
  bool have_bat = false, have_cmd = false;
  for (std::string_view piece : pieces) {
    bool bat = equals_ignoring_case(piece, ".BAT");
    if (bat || equals_ignoring_case(piece, ".CMD")) {
      bool& seen = bat ? have_bat : have_cmd;
      // Later copies in any case are dropped: ".bat;.EXE;.BAT" gives front ".bat" and others
      // ".EXE".
      if (!seen) front.push_back(piece);
      seen = true;
    } else {
      others.push_back(piece);
    }
  }
  // ".BAT" first even when ".CMD" came first in the list.
  if (front.size() == 2 && equals_ignoring_case(front[0], ".CMD")) std::swap(front[0], front[1]);

  std::string joined;
  // The front group goes before the rest: ".COM;.EXE;.CMD;.BAT" becomes ".BAT;.CMD;.COM;.EXE"
  // after the swap above.
  for (const auto* group : {&front, &others}) {
    for (std::string_view piece : *group) {
      if (!joined.empty()) joined += ';';
      joined += piece;
    }
  }
  env.set("PATHEXT", std::move(joined));
}

}  // namespace sandbox
