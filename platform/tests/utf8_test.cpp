#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace platform {
namespace {

TEST(Utf8, WellFormedOnly) {
  for (std::string_view good : {"", "plain ascii text", "caf\xc3\xa9", "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_utf8(good)) << good;
  }
  for (std::string_view bad :
       {"caf\xe9", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80", "\xe2\x82", "\x80", "long ascii prefix then \xff"}) {
    EXPECT_FALSE(is_utf8(bad)) << bad;
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  // In `out`, each "?" stands for one U+FFFD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a?z"},
      {"\xe2\x82\x41", "?A"},        // a cut three-byte start is one subpart
      {"\xe2\x82", "?"},             // also at the end
      {"\xf0\x9f\x98", "?"},         // three of four
      {"\xf0\x9f\x41\x80", "?A?"},   // then a lone continuation byte
      {"\xed\xa0\x80", "???"},       // surrogate: ED A0 starts nothing
      {"\xe0\x80\xaf", "???"},       // overlong: E0 80 starts nothing
      {"\xf4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xc0\xaf", "??"},            // C0 never starts a sequence
      {"\xc3\xa9\xc3", "\xc3\xa9?"},
  };
  for (const auto& [in, marked] : cases) {
    std::string out;
    for (char c : marked)
      out += c == '?' ? std::string_view("\xef\xbf\xbd") : std::string_view(&c, 1);
    EXPECT_EQ(utf8_lossy(in), out) << in;
  }
  EXPECT_TRUE(utf8_cut_off("\xe2\x82"));
  EXPECT_FALSE(utf8_cut_off("\xe2\x28"));
  EXPECT_FALSE(utf8_cut_off("\xe2\x82\xac"));
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  const std::pair<std::string_view, char32_t> cases[] = {
      {"A", U'A'},
      {"\xc3\xa9", U'\u00e9'},
      {"\xe2\x82\xac", U'\u20ac'},
      {"\xed\x9f\xbf", U'\ud7ff'},
      {"\xf0\x9f\x98\x80", U'\U0001f600'},
      {"\xf4\x8f\xbf\xbf", U'\U0010ffff'},
  };
  for (const auto& [bytes, code_point] : cases) {
    EXPECT_EQ(decode_utf8(bytes, utf8_sequence_length(bytes)), code_point) << bytes;
    std::string out;
    append_utf8(out, code_point);
    EXPECT_EQ(out, bytes);
  }
}

}  // namespace
}  // namespace platform
