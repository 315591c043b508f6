/*
 * Tests filter-kind parsing, the PathComponents splitter and path_file_name behind the filters,
 * and the accept rules of the three filters. It also checks that accept makes no heap allocation
 * and answers alike on concurrent threads. describe renders each component as kind(text), so the
 * splitting rules read as one table row per path. expect_filter runs one fresh filter over a table
 * of paths and expected answers.
 */
#include "brisq/indexing/filter.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brisq/indexing/filter_path.hpp"
#include "brisq/testing/allocation_count.hpp"

namespace brisq {
namespace {

// Parsing is exact: wrong case, a trailing space, a shorter name or an unknown word all give
// nullopt.
TEST(FilterKind, ParsesExactlyTheThreeNames) {
  EXPECT_EQ(parse_filter_kind("no-filter"), FilterKind::no_filter);
  EXPECT_EQ(parse_filter_kind("hidden-file-filter"), FilterKind::hidden_file_filter);
  EXPECT_EQ(parse_filter_kind("ripgrep-default-filter"), FilterKind::ripgrep_default_filter);
  for (std::string_view bad : {"", "No-Filter", "no-filter ", "ripgrep", "none"}) {
    EXPECT_EQ(parse_filter_kind(bad), std::nullopt) << bad;
  }
  // The round trip keeps filter_kind_names, parse_filter_kind and filter_kind_name in agreement.
  for (std::string_view name : filter_kind_names) {
    EXPECT_EQ(filter_kind_name(*parse_filter_kind(name)), name);
  }
}

std::string describe(std::string_view path) {
  std::string out;
  PathComponents components(path);
  while (auto c = components.next()) {
    // Indexed by the kind's integer value, so this order must follow the enumerators' order or
    // rows get the wrong labels.
    static constexpr const char* kinds[] = {"prefix", "root", "cur", "parent", "normal"};
    if (!out.empty()) out += ' ';
    out += std::string(kinds[static_cast<int>(c->kind)]) + "(" + std::string(c->text) + ")";
  }
  return out;
}

// Both slash kinds separate. Empty and inner "." components are dropped, but a leading "." is kept
// as cur. A drive prefix needs a letter, so "1:x" is one normal component. "//a" is a root because
// a UNC prefix needs both server and share. Verbatim "\\?\" and device "\\.\" forms stay whole as
// the prefix.
TEST(PathComponents, SplitsByTheWindowsRules) {
  struct Case {
    std::string_view path, expected;
  } cases[] = {
      {"src/main.rs", "normal(src) normal(main.rs)"},
      {"./src/main.rs", "cur(.) normal(src) normal(main.rs)"},
      {"a/../b", "normal(a) parent(..) normal(b)"},
      {"a//b/./c/", "normal(a) normal(b) normal(c)"},
      {"a/b/.", "normal(a) normal(b)"},
      {"lib\\.cache\\x.txt", "normal(lib) normal(.cache) normal(x.txt)"},
      {"sub\\pkg/setup.py", "normal(sub) normal(pkg) normal(setup.py)"},
      {"/abs", "root(/) normal(abs)"},
      {"\\abs", "root(\\) normal(abs)"},
      {"c:foo.rs", "prefix(c:) normal(foo.rs)"},
      {"C:\\x", "prefix(C:) root(\\) normal(x)"},
      {"c:.", "prefix(c:) cur(.)"},
      {"1:x", "normal(1:x)"},
      {"\\\\server\\share\\f", "prefix(\\\\server\\share) root(\\) normal(f)"},
      {"//server/share/f", "prefix(//server/share) root(/) normal(f)"},
      {"//a", "root(/) normal(a)"},
      {"\\\\?\\C:\\x", "prefix(\\\\?\\C:) root(\\) normal(x)"},
      {"\\\\?\\UNC\\srv\\sh\\x", "prefix(\\\\?\\UNC\\srv\\sh) root(\\) normal(x)"},
      {"\\\\.\\COM1", "prefix(\\\\.\\COM1)"},
      {"...", "normal(...)"},
      {".", "cur(.)"},
      {"..", "parent(..)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.path), c.expected) << c.path;
}

// The name comes from the last component only if it is normal: a trailing "/" or "/." is skipped,
// and ".." or a bare prefix or root gives none.
TEST(PathComponents, FileNameIsTheLastNormalComponent) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> name;
  } cases[] = {
      {"a/b/", "b"}, {"a/b/.", "b"},   {"a/b", "b"},      {"c:foo.rs", "foo.rs"},
      {"a/..", {}},  {"", {}},         {"c:", {}},        {"/", {}},
      {".", {}},     {"\\\\s\\h", {}}, {"x\\y.z", "y.z"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

struct FilterCase {
  std::string_view path;
  bool accepted;
};

void expect_filter(FilterKind kind, std::initializer_list<FilterCase> cases) {
  // Each table gets its own filter, and a failure names the kind and the path.
  auto filter = make_filter(kind);
  for (const FilterCase& c : cases) {
    EXPECT_EQ(filter->accept(c.path), c.accepted) << filter_kind_name(kind) << ": " << c.path;
  }
}

TEST(Filter, NoFilterAcceptsEverything) {
  // Even the empty path and paths ending in ".." pass.
  expect_filter(FilterKind::no_filter,
                {{".git/config", true}, {"a/.env", true}, {"", true}, {"x/..", true}});
}

TEST(Filter, HiddenFileFilterRefusesAnyDotComponent) {
  // Only normal components starting with "." refuse, "..." included. The cur "." and parent ".."
  // components do not count, so "./src/main.rs", "a/../b" and "." pass, as does the empty path.
  expect_filter(FilterKind::hidden_file_filter, {
                                                    {"src/main.rs", true},
                                                    {"./src/main.rs", true},
                                                    {"a/../b", true},
                                                    {"", true},
                                                    {"c:foo.rs", true},
                                                    {".github/workflows/ci.yml", false},
                                                    {"src/.env", false},
                                                    {"a/.../b", false},
                                                    {"lib\\.cache\\x.txt", false},
                                                    {"c:.hidden", false},
                                                    {".", true},
                                                });
}

TEST(Filter, RipgrepDefaultFilterNeedsAVisibleNameOfAKnownType) {
  // Acceptance needs a file name: "src/.." and "" fail. A hidden name fails even when its type is
  // known, as ".bashrc" does against "bashrc". Matching is case-sensitive: "Makefile" and
  // "makefile" pass, "MAKEFILE" and "notes.TXT" fail. A trailing "/." judges the name before it.
  expect_filter(FilterKind::ripgrep_default_filter, {
                                                        {"src/lib.rs", true},
                                                        {"Makefile", true},
                                                        {"makefile", true},
                                                        {"GNUmakefile", true},
                                                        {"README", true},
                                                        {"docs/README.md", true},
                                                        {"LICENSE-MIT", true},
                                                        {"x/y.tar.gz", true},
                                                        {"sub\\pkg/setup.py", true},
                                                        {"c:foo.rs", true},
                                                        {"bashrc", true},
                                                        {"vimrc", true},
                                                        {"src/main.rs/.", true},
                                                        {"MAKEFILE", false},
                                                        {"notes.TXT", false},
                                                        {"data.bin", false},
                                                        {"image.png", false},
                                                        {"src/..", false},
                                                        {"", false},
                                                        {".bashrc", false},
                                                        {".vimrc", false},
                                                        {".irbrc", false},
                                                        {".zshrc", false},
                                                        {"c:.hidden", false},
                                                        {".github/ci.yml", false},
                                                    });
}

TEST(Filter, AcceptAllocatesNothing) {
  // The paths cover a long path past any small-string buffer, names with many dots, backslashes,
  // unknown types, a hidden directory and the empty path.
  std::vector<std::string> paths = {
      "src/lib.rs",
      "a/very/long/directory/name/that/is/past/any/small/string/buffer/main.rs",
      "share/doc/some-package-with-a-long-name/changelog.Debian.gz",
      "x/AGPL-3.0-or-later",
      "x/my.Dockerfile.template",
      "docker-compose.override.yml",
      "deep\\windows\\path\\COPYING-3.txt",
      "unknown/file.with.no.known.type.at.all",
      ".hidden/x.rs",
      "",
  };
  for (FilterKind kind : {FilterKind::no_filter, FilterKind::hidden_file_filter,
                          FilterKind::ripgrep_default_filter}) {
    // make_filter runs outside the counting window, so only accept's allocations on this thread
    // are measured.
    auto filter = make_filter(kind);
    std::size_t before = testing_support::thread_allocations();
    for (const std::string& p : paths) filter->accept(p);
    EXPECT_EQ(testing_support::thread_allocations() - before, 0u) << filter_kind_name(kind);
  }
}

TEST(Filter, SharedFilterAnswersAlikeOnEveryThread) {
  auto filter = make_filter(FilterKind::ripgrep_default_filter);
  std::vector<std::string> paths;
  for (std::string_view dir : {"src", ".hidden", "a\\b"}) {
    for (std::string_view name : {"x.rs", "Makefile", "y.bin", "README.md", ".env", "COPYING"}) {
      paths.push_back(std::string(dir) + "/" + std::string(name));
    }
  }
  // Answers from the main thread are the reference that the 8 threads, each doing 2000 rounds over
  // 18 paths, compare against.
  std::vector<bool> expected;
  for (const auto& p : paths) expected.push_back(filter->accept(p));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          // Each thread writes only its own slot, so the counts need no lock.
          if (filter->accept(paths[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace brisq
