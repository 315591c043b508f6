#include "filetypes/file_type_matcher.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/testing/must.hpp"

namespace filetypes {
namespace {

using platform::testing::must;

// Selects each of the 206 default types; the build result goes through must.
FileTypeMatcher every_default_type() {
  FileTypeMatcherBuilder builder;
  builder.add_default_types();
  for (const std::string& name : builder.defined_names()) builder.select_type(name);
  return must(build_file_type_matcher(builder));
}

// A builder with each (name, glob) added in order and then each name of selected selected.
FileTypeMatcherBuilder defined(std::initializer_list<std::pair<const char*, const char*>> globs,
                               std::initializer_list<const char*> selected = {}) {
  FileTypeMatcherBuilder builder;
  for (auto [name, glob] : globs) {
    // A failed add is reported with its name, but the loop goes on, so later pairs are still
    // added.
    if (!builder.add_type_glob(name, glob)) ADD_FAILURE() << name;
  }
  for (const char* name : selected) builder.select_type(name);
  return builder;
}

// Matching is case-sensitive except where a glob spells both cases with classes. "GnUmakefile"
// matches through [Gg][Nn][Uu] while "MAKEFILE" matches nothing. Globs must cover the whole name,
// so "x.rs.bak" fails.
TEST(FileTypeMatcher, DefaultTypesMatchWholeCaseSensitiveNames) {
  FileTypeMatcher m = every_default_type();
  for (std::string_view name : {"main.rs",
                                "Makefile",
                                "makefile",
                                "GNUmakefile",
                                "GnUmakefile",
                                "CMakeLists.txt",
                                "Dockerfile.dev",
                                "README",
                                "LICENSE",
                                "COPYING.txt",
                                "MIT-0",
                                "x.tar.gz",
                                "a.H",
                                "a.C",
                                "mkfile",
                                "bashrc",
                                "x.h",
                                "foo.1",
                                "foo.3p",
                                "x.min.js",
                                "docker-compose.prod.yml",
                                "gradle-wrapper.properties",
                                "AGPL-3.0",
                                "COPYRIGHT-x",
                                "licence.md",
                                "my-LICENSE.txt",
                                ".bashrc",
                                "main.tf.json",
                                "a.terraform.lock.hcl"}) {
    EXPECT_TRUE(m.match_file_type(name)) << name;
  }
  for (std::string_view name :
       {"MAKEFILE", "notes.TXT", "COPYINGx", "x.rs.bak", "foo.", "image.png", "", "rs",
        "gnuMakefile", "Makefile.bak", "AGPL-x", "foo.3z", "a/main.rs.x"}) {
    EXPECT_FALSE(m.match_file_type(name)) << name;
  }
}

TEST(FileTypeMatcher, ManyTypesMayClaimOneName) {
  FileTypeMatcher m = every_default_type();
  std::vector<uint32_t> hits;
  m.glob_set().matches("x.h", hits);
  std::set<std::string> owners;
  // Each hit index leads through glob_owners to its selection, whose name is collected; six types
  // claim "x.h".
  for (uint32_t i : hits) owners.insert(m.selections()[m.glob_owners()[i].selection].name);
  EXPECT_EQ(owners, (std::set<std::string>{"c", "cpp", "h", "objc", "objcpp", "sv"}));
  EXPECT_TRUE(m.match_file_type("x.h"));
}

TEST(FileTypeMatcher, TheLastSelectionWithAMatchingGlobDecides) {
  FileTypeMatcherBuilder builder = defined({{"keep", "*.x"}, {"drop", "*.x"}, {"other", "*.y"}});

  // The copies differ only in selection order. With "drop" negated after "keep", the negation wins
  // for f.x, while "other" still selects f.y.
  FileTypeMatcherBuilder negate_last = builder;
  negate_last.select_type("keep");
  negate_last.select_type("other");
  negate_last.negate_type("drop");
  auto m = must(build_file_type_matcher(negate_last));
  EXPECT_FALSE(m.match_file_type("f.x"));
  EXPECT_TRUE(m.match_file_type("f.y"));

  FileTypeMatcherBuilder select_last = builder;
  select_last.negate_type("drop");
  select_last.select_type("keep");
  EXPECT_TRUE(must(build_file_type_matcher(select_last)).match_file_type("f.x"));

  // With only negations nothing is selected, so nothing matches, not even a name no type claims
  // such as f.z.
  FileTypeMatcherBuilder only_negated = builder;
  only_negated.negate_type("drop");
  auto n = must(build_file_type_matcher(only_negated));
  EXPECT_FALSE(n.any_selected());
  EXPECT_FALSE(n.match_file_type("f.x"));
  EXPECT_FALSE(n.match_file_type("f.z"));
}

// Defining types without selecting any leaves the glob set empty, while definitions still lists
// all 206.
TEST(FileTypeMatcher, NoSelectionMatchesNothing) {
  FileTypeMatcherBuilder builder;
  builder.add_default_types();
  auto m = must(build_file_type_matcher(builder));
  EXPECT_TRUE(m.glob_set().empty());
  EXPECT_EQ(m.definitions().size(), 206u);
  for (std::string_view name : {"main.rs", "Makefile", "", "x"})
    EXPECT_FALSE(m.match_file_type(name));
}

// The same glob added twice to one type keeps both indices, 0 and 2, and last_match gives the
// higher one. Owner entry 2 points at selection 0, glob 2 of that selection.
TEST(FileTypeMatcher, RepeatedGlobIsInTheSetTwice) {
  auto m =
      must(build_file_type_matcher(defined({{"t", "*.q"}, {"t", "a.*"}, {"t", "*.q"}}, {"t"})));
  std::vector<uint32_t> hits;
  m.glob_set().matches("a.q", hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.glob_set().last_match("b.q"), 2u);
  EXPECT_EQ(m.glob_owners()[2].selection, 0u);
  EXPECT_EQ(m.glob_owners()[2].glob, 2u);
}

// definitions() is sorted by name with each type's globs sorted, e.g. zz gives {"*.a", "*.b"}.
// Selections keep the globs in the order they were added.
TEST(FileTypeMatcher, DefinitionsAreSortedSelectionsKeepTheirOrder) {
  auto m = must(build_file_type_matcher(
      defined({{"zz", "*.b"}, {"zz", "*.a"}, {"aa", "*.c"}, {"mm", "m"}}, {"zz"})));
  ASSERT_EQ(m.definitions().size(), 3u);
  EXPECT_EQ(m.definitions()[0], (FileTypeEntry{"aa", {"*.c"}}));
  EXPECT_EQ(m.definitions()[2], (FileTypeEntry{"zz", {"*.a", "*.b"}}));
  ASSERT_EQ(m.selections().size(), 1u);
  EXPECT_EQ(m.selections()[0].entry, (FileTypeEntry{"zz", {"*.b", "*.a"}}));
}

// A backslash in the candidate is read as a separator, so "a\b.c" matches the glob "a/b.c". For
// the same reason "x\y.d" holds a separator that "*.d" cannot span.
TEST(FileTypeMatcher, BackslashInANameReadsAsSeparator) {
  auto m = must(build_file_type_matcher(defined({{"t", "a/b.c"}, {"u", "*.d"}}, {"t", "u"})));
  EXPECT_TRUE(m.match_file_type("a\\b.c"));
  EXPECT_TRUE(m.match_file_type("a/b.c"));
  EXPECT_FALSE(m.match_file_type("x\\y.d"));  // "*" never crosses a separator
}

TEST(FileTypeMatcher, DefinitionErrors) {
  FileTypeMatcherBuilder builder;
  const std::string invalid = "invalid definition (format is type:glob, e.g., html:*.html)";
  // Names holding anything other than letters and digits are rejected, as is "all", each with the
  // same InvalidDefinition text.
  for (std::string_view name : {"all", "a-b", "c+", "x.y", "a_b", "sp ace", "\xff"}) {
    auto added = builder.add_type_glob(name, "*.x");
    ASSERT_FALSE(added) << name;
    EXPECT_EQ(added.error().text(), invalid);
  }
  // The empty name, uppercase letters and non-ASCII letters and digits are all accepted.
  for (std::string_view name : {"", "All", "größe", "x٣", "py3"}) {
    EXPECT_TRUE(builder.add_type_glob(name, "*.x")) << name;
  }
  // add_def takes "name:glob"; a missing colon or a bad name gives an invalid definition.
  EXPECT_EQ(builder.add_def("nocolon").error().text(), invalid);
  EXPECT_EQ(builder.add_def("a-b:*.x").error().text(), invalid);
  ASSERT_TRUE(builder.add_def("html:*.html"));
  EXPECT_EQ(builder.types().at("html").globs, (std::vector<std::string>{"*.html"}));
}

// An unknown selected name is reported as UnrecognizedFileType, even though an unselected type
// here holds the broken glob "[a".
TEST(FileTypeMatcher, BuildErrorsLeaveTheBuilderAsItWas) {
  FileTypeMatcherBuilder builder = defined({{"ok", "*.ok"}, {"bad", "[a"}}, {"ok", "nope"});
  auto unknown = build_file_type_matcher(builder);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unrecognized file type: nope");
  EXPECT_EQ(unknown.error().debug(), "UnrecognizedFileType(\"nope\")");

  FileTypeMatcherBuilder with_bad_glob = defined({{"bad", "[a"}}, {"bad"});
  auto bad = build_file_type_matcher(with_bad_glob);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "error parsing glob '[a': unclosed character class; missing ']'");
  // The failed build leaves the builder's one selection and one type in place.
  EXPECT_EQ(with_bad_glob.selections().size(), 1u);
  EXPECT_EQ(with_bad_glob.types().size(), 1u);

  // Selecting a name that was never defined fails the build, even in an otherwise empty builder.
  FileTypeMatcherBuilder empty;
  empty.select_type("x");
  EXPECT_EQ(build_file_type_matcher(empty).error().text(), "unrecognized file type: x");
}

// The wrapping cases share one inner error and embed its text or debug form in their own. Their
// description falls back to the fixed notice instead.
TEST(IgnoreError, TextDescriptionAndDebugForm) {
  auto inner = std::make_shared<const IgnoreError>(IgnoreError::InvalidDefinition{});
  struct Case {
    IgnoreError error;
    std::string text, description, debug;
  } cases[] = {
      {IgnoreError::InvalidDefinition{},
       "invalid definition (format is type:glob, e.g., html:*.html)", "invalid definition",
       "InvalidDefinition"},
      {IgnoreError::UnrecognizedFileType{"foo"}, "unrecognized file type: foo",
       "unrecognized file type", "UnrecognizedFileType(\"foo\")"},
      {IgnoreError::Glob{"[a", "bad"}, "error parsing glob '[a': bad", "bad",
       "Glob { glob: Some(\"[a\"), err: \"bad\" }"},
      {IgnoreError::Glob{std::nullopt, "whole"}, "whole", "whole",
       "Glob { glob: None, err: \"whole\" }"},
      {IgnoreError::Loop{"/a", "/a/b"}, "File system loop found: /a/b points to an ancestor /a",
       "file system loop found", "Loop { ancestor: \"/a\", child: \"/a/b\" }"},
      {IgnoreError::WithLineNumber{7, inner},
       "line 7: invalid definition (format is type:glob, e.g., html:*.html)",
       "description() is deprecated; use Display",
       "WithLineNumber { line: 7, err: InvalidDefinition }"},
      {IgnoreError::WithPath{"x/.ignore", inner},
       "x/.ignore: invalid definition (format is type:glob, e.g., html:*.html)",
       "description() is deprecated; use Display",
       "WithPath { path: \"x/.ignore\", err: InvalidDefinition }"},
      {IgnoreError::WithDepth{3, inner},
       "invalid definition (format is type:glob, e.g., html:*.html)",
       "description() is deprecated; use Display",
       "WithDepth { depth: 3, err: InvalidDefinition }"},
      {IgnoreError::Partial{
           {IgnoreError::UnrecognizedFileType{"a"}, IgnoreError::UnrecognizedFileType{"b"}}},
       "unrecognized file type: a\nunrecognized file type: b", "partial error",
       "Partial([UnrecognizedFileType(\"a\"), UnrecognizedFileType(\"b\")])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace filetypes
