/*
 * Table-driven tests of Glob::parse and Glob::matches. Each pattern must first parse and is then
 * matched against a whole name, one case at a time. A second table expects each bad pattern to
 * fail with its exact error text. A last test shows how names that are not valid UTF-8 are
 * compared.
 */
#include "filetypes/glob.hpp"

#include <gtest/gtest.h>

namespace filetypes {
namespace {

TEST(Glob, MatchesWholeNames) {
  // Each case pairs a pattern with a name it is tested against in full, so "main.rs.bak" fails
  // "*.rs" even though it starts with a match.
  struct Case {
    std::string_view glob, name;
    bool matches;
  } cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", ".rs", true},
      {"*.rs", "main.rs.bak", false},
      {"*.rs", "a/main.rs", false},  // "*" never crosses a separator
      {"*.RS", "main.rs", false},
      {"?.c", "a.c", true},
      {"?.c", "ab.c", false},
      {"?.c", "/.c", false},
      {"?.c", "é.c", true},  // one code point
      {"[é]", "é", true},
      {"*.[chH]", "x.H", true},
      {"*.[chH]", "x.C", false},
      {"*.[0-9lnpx]", "a.7", true},
      {"*.[0-9lnpx]", "a.m", false},
      {"x[.-]*", "x-1", true},
      {"x[.-]*", "x.1", true},
      {"x[.-]*", "x_1", false},
      {"[a-]", "-", true},
      {"[]]", "]", true},
      {"[!a]", "b", true},
      {"[!a]", "a", false},
      {"[^a]", "a", false},
      {"{a,,b}.c", "a.c", true},
      {"{a,,b}.c", ".c", false},  // the empty alternative is dropped
      {"{a,b}", "b", true},
      {"{*.rs,Makefile}", "Makefile", true},
      {"a,b", "a,b", true},
      {"**", "a/b/c", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "ax", false},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a**", "abc", true},  // "**" inside a component is two plain stars
      {"a**", "a/b", false},
      {"**a", "xa", true},
      {"**a", "x/a", false},
      {"a\\b", "a/b", true},  // backslash reads as separator, never escapes
      {"*README", "README", true},
      {"*Dockerfile*", "x.Dockerfile.dev", true},
      {"AGPL-*[0-9]*", "AGPL-3.0", true},
      {"AGPL-*[0-9]*", "AGPL-x", false},
      {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    auto glob = Glob::parse(c.glob);
    // ASSERT stops at the first pattern that does not parse and prints its error text; the EXPECT
    // below reports every wrong match and keeps going.
    ASSERT_TRUE(glob) << c.glob << ": " << glob.error().text();
    EXPECT_EQ(glob->matches(c.name), c.matches) << c.glob << " on " << c.name;
  }
}

TEST(Glob, ParseErrorsNameTheirKind) {
  struct Case {
    // The expected error is compared as the whole text, so a change in wording fails the test.
    std::string_view glob, error;
  } cases[] = {
      {"[a", "unclosed character class; missing ']'"},
      {"x[", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a}", "unopened alternate group; missing '{'"},
      {"{a", "unclosed alternate group; missing '}'"},
  };
  for (const Case& c : cases) {
    auto glob = Glob::parse(c.glob);
    ASSERT_FALSE(glob) << c.glob;
    EXPECT_EQ(glob.error().text(), c.error) << c.glob;
  }
}

// The pattern "?" must take exactly one byte of a name that is not valid UTF-8, and literal bytes
// must match byte for byte.
TEST(Glob, NamesThatAreNotUtf8CompareByteForByte) {
  auto glob = Glob::parse("?.x\xff");
  ASSERT_TRUE(glob);
  EXPECT_TRUE(glob->matches("\xfe.x\xff"));
  EXPECT_FALSE(glob->matches("\xfe.x\xfe"));
  // Two leading 0xFE bytes fail, so "?" does not swallow a run of invalid bytes as one character.
  EXPECT_FALSE(glob->matches("\xfe\xfe.x\xff"));
}

}  // namespace
}  // namespace filetypes
