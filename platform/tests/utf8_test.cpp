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

TEST(Utf8, LossyReplacesEachByteThatStartsNoSequence) {
  struct Case {
    std::string_view in, out;
  };
  for (const auto& c : {Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"a\xffz", "a\xef\xbf\xbdz"},
                        Case{"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
                        Case{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(utf8_cut_off("\xe2\x82"));
  EXPECT_FALSE(utf8_cut_off("\xe2\x28"));
  EXPECT_FALSE(utf8_cut_off("\xe2\x82\xac"));
}

}  // namespace
}  // namespace platform
