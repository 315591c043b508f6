#pragma once

#include <optional>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/runner/environment_map.hpp"

// The command's search path, edited so that the deny stubs are found first.
namespace sandbox {

// The separator of PATH entries.
inline constexpr char kPathSeparator = ':';
// PATHEXT when neither the map nor the process has one. PATHEXT keeps its ";" separators:
// nothing here reads it, it is handed on for the tools that do.
inline constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

// Why PATH cannot hand the command `folder` as itself, or nothing when it can: the text
// must be absolute (a relative entry is looked up from the command's working folder), hold
// no ":" (which splits it into entries that name other folders) and be UTF-8 (the command's
// environment is Unicode text, and other bytes would reach it as U+FFFD, naming another
// folder).
std::optional<std::string_view> why_path_cannot_name(std::string_view folder);

// Puts `folder` first in PATH (the map's, else the process's, else none), unless it is
// already the first entry; nothing else of PATH changes.
void prepend_to_path(EnvironmentMap& env, std::string_view folder);

// Moves the first ".BAT" and then the first ".CMD" (ASCII letters in any case) to the
// front of PATHEXT (the map's, else the process's, else the default list), drops empty
// pieces and further copies of those two, and keeps the rest in order.
void reorder_pathext(EnvironmentMap& env);

}  // namespace sandbox
