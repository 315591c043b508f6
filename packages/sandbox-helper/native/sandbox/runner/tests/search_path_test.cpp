/*
 * Exercises the search-path helpers by building an EnvironmentMap from a plain map, calling
 * prepend_to_path, why_path_cannot_name or reorder_pathext, and comparing what results with an
 * expected map. Each table-driven case starts from a fresh map, so no case sees another's changes.
 * One test reads the test process's own PATH, so its expectation is worked out at run time.
 */
#include "packages/sandbox-helper/native/sandbox/runner/search_path.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/environment.hpp"

namespace sandbox {
namespace {

// The expected map lists every variable after the call, so a variable added or dropped by mistake
// also fails the comparison.
struct Case {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> expected;
};

EnvironmentMap map_of(const std::map<std::string, std::string>& entries) {
  EnvironmentMap env;
  for (const auto& [name, value] : entries) env.set(name, value);
  return env;
}

// Copied into a sorted std::map so the comparison goes by name, whatever order entries() yields.
std::map<std::string, std::string> entries_of(const EnvironmentMap& env) {
  return {env.entries().begin(), env.entries().end()};
}

TEST(SearchPath, DenyFolderGoesFirst) {
  const std::string folder = "/home/ann/.sbx-denybin";
  const Case cases[] = {
      {{{"PATH", "/usr/bin:/bin"}}, {{"PATH", folder + ":/usr/bin:/bin"}}},
      // Already first: left exactly as it was.
      {{{"PATH", folder + ":/bin"}}, {{"PATH", folder + ":/bin"}}},
      {{{"PATH", folder}}, {{"PATH", folder}}},
      // Folder names differ in letter case on this system; a later copy stays.
      {{{"PATH", "/HOME/ann/.sbx-denybin:/bin:" + folder}},
       {{"PATH", folder + ":/HOME/ann/.sbx-denybin:/bin:" + folder}}},
      {{{"PATH", folder + "/:/bin"}}, {{"PATH", folder + ":" + folder + "/:/bin"}}},
      // Empty entries are kept; an empty PATH gains the folder alone.
      {{{"PATH", ":/bin:"}}, {{"PATH", folder + "::/bin:"}}},
      {{{"PATH", ""}}, {{"PATH", folder}}},
      // Names are exact: Path is another variable.
      {{{"PATH", "/bin"}, {"Path", "/x"}}, {{"PATH", folder + ":/bin"}, {"Path", "/x"}}},
  };
  for (const Case& c : cases) {
    EnvironmentMap env = map_of(c.env);
    prepend_to_path(env, folder);
    // The streamed text is the first input value, by std::map order; for the row with "Path",
    // "PATH" sorts first, so "/bin" is printed.
    EXPECT_EQ(entries_of(env), c.expected) << c.env.begin()->second;
  }
}

TEST(SearchPath, OnlyATextThatNamesTheFolderItselfGoesOnPath) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"/home/ann/.sbx-denybin", std::nullopt},
      {"/home/a b=c\u00e9/./x/../.sbx-denybin", std::nullopt},
      {"/home/ann:2/.sbx-denybin", "it holds \":\""},
      {"/home/h\xff/.sbx-denybin", "it is not UTF-8"},
      {"/home/\xed\xa0\x80/.sbx-denybin", "it is not UTF-8"},
      {"home/.sbx-denybin", "it is not absolute"},
      {"", "it is not absolute"},
  };
  // nullopt means the folder may go on PATH, otherwise the reason must match exactly; spaces, '=',
  // UTF-8 letters and "." or ".." segments are all accepted.
  for (const auto& [folder, why] : cases) EXPECT_EQ(why_path_cannot_name(folder), why) << folder;
}

TEST(SearchPath, WithoutPathInTheMapTheProcessPathFollows) {
  std::optional<std::string> inherited = platform::environment_variable("PATH");
  EnvironmentMap env = map_of({{"Path", "/x"}});
  prepend_to_path(env, "/stubs");
  std::map<std::string, std::string> expected = {
      {"PATH", inherited && !inherited->empty() ? "/stubs:" + *inherited : "/stubs"},
      {"Path", "/x"}};
  EXPECT_EQ(entries_of(env), expected);
}

TEST(SearchPath, BatchExtensionsMoveToTheFront) {
  const Case cases[] = {
      {{{"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.JS"}},
       {{"PATHEXT", ".BAT;.CMD;.COM;.EXE;.VBS;.JS"}}},
      {{{"PATHEXT", ";;.exe;;.BAT;.bat"}}, {{"PATHEXT", ".BAT;.exe"}}},
      {{{"PATHEXT", ".com;.exe"}}, {{"PATHEXT", ".com;.exe"}}},
      {{{"PATHEXT", ".cmd;.Bat;.CMD;.x"}}, {{"PATHEXT", ".Bat;.cmd;.x"}}},
      {{{"PATHEXT", " .BAT;.CMD "}}, {{"PATHEXT", " .BAT;.CMD "}}},
      {{{"PATHEXT", ""}}, {{"PATHEXT", ""}}},
      {{{"PATHEXT", ";"}}, {{"PATHEXT", ""}}},
      {{{"pathext", ".X"}, {"PATHEXT", ".Y;.CMD"}}, {{"pathext", ".X"}, {"PATHEXT", ".CMD;.Y"}}},
  };
  for (const Case& c : cases) {
    EnvironmentMap env = map_of(c.env);
    // For ";;.exe;;.BAT;.bat" the expected ".BAT;.exe" shows empty items and a later
    // case-insensitive duplicate dropped and the batch extension moved first, while " .BAT;.CMD "
    // stays as it is because of its padding.
    reorder_pathext(env);
    EXPECT_EQ(entries_of(env), c.expected) << c.env.begin()->second;
  }
}

}  // namespace
}  // namespace sandbox
