#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

using namespace std::string_view_literals;

TEST(UnicodeText, WhiteSpace) {
  struct Case {
    std::string_view text;
    size_t at;  // white_space_at
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\r\n\v\fa b\f", 1, "a b"},
      {"\u3000allowed.test\u3000", 3, "allowed.test"},
      {"\u0085\u00a0\u1680x\u2028\u2029\u202f\u205f", 2, "x"},
      {"\u200bx\u200b", 0, "\u200bx\u200b"},  // zero width space is not White_Space
      {"\x1c\x1f", 0, "\x1c\x1f"},
      {"", 0, ""},
      {"   ", 1, ""},
      // A stray byte is a character of its own: trimming stops there.
      {"\xff \xe3\x80", 0, "\xff \xe3\x80"},
      {" \xc2", 1, "\xc2"},
      {"\x80\u3000", 0, "\x80"},
      {"\xe3\x80\x80\x80", 3, "\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(white_space_at(c.text), c.at);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
  EXPECT_TRUE(contains_white_space("a\u3000b"));
  EXPECT_TRUE(contains_white_space("\xff\xff "));
  EXPECT_FALSE(contains_white_space("a\xe3\x80x\u200b"));
}

TEST(UnicodeText, FullCaseMappings) {
  struct Case {
    std::string_view text, lower, upper;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", "EXAMPLE.COM"},
      {"\u212Aey.test", "key.test", "\u212AEY.TEST"},  // Kelvin sign
      {"\u0130.test", "i\u0307.test", "\u0130.TEST"},  // one character becomes two
      {"stra\u00dfe", "stra\u00dfe", "STRASSE"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"},
      {"b\u00fccher", "b\u00fccher", "B\u00dcCHER"},
      // Stray bytes: kept by the lower mapping, U+FFFD in the upper one.
      {"A\xff\u00c9\xc3", "a\xff\u00e9\xc3", "A\uFFFD\u00c9\uFFFD"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(to_lower_full(c.text), c.lower);
    EXPECT_EQ(to_upper_full(c.text), c.upper);
  }
  // Long expansions grow the buffer: each "ŉ" becomes two characters in upper case.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "\u0149";
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\u02bcN";
  EXPECT_EQ(to_upper_full(many), expected);
}

TEST(UnicodeText, Utf8PrefixEndsOnACharacter) {
  const std::tuple<std::string_view, size_t, std::string_view> cases[] = {
      {"abc", 5, "abc"},
      {"a\u00e9", 2, "a"},
      {"a\u20ac", 3, "a"},
      {"a\u20ac", 4, "a\u20ac"},
      {"\xff\xff\xff", 2, "\xff\xff"},
      {"a\x80\x80\x80\x80", 3, "a\x80\x80"},
  };
  for (auto [text, limit, prefix] : cases) EXPECT_EQ(utf8_prefix(text, limit), prefix) << text;
}

}  // namespace
}  // namespace sandbox
