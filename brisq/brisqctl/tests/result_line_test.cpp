/*
 * Tests that format_result_line writes one JSON line, with either the [count, path] pair under
 * "success" or the error's text under "error". It also checks that json_string escapes only
 * quotes, backslashes and control bytes and replaces invalid bytes, and that duration_text names a
 * length in its largest whole unit.
 */
#include "brisq/brisqctl/result_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "brisq/brisqctl/duration_text.hpp"

namespace brisqctl {
namespace {

TEST(ResultLine, SuccessAndErrorForms) {
  // Backslashes in a path are doubled, and UINT64_MAX below prints as its exact integer, not in
  // float notation.
  EXPECT_EQ(format_result_line(BuildSuccess{1523, "C:\\cache\\ab"}),
            "{\"success\":[1523,\"C:\\\\cache\\\\ab\"],\"error\":null}\n");
  EXPECT_EQ(format_result_line(BuildSuccess{0, "/c/x"}),
            "{\"success\":[0,\"/c/x\"],\"error\":null}\n");
  EXPECT_EQ(format_result_line(BuildSuccess{UINT64_MAX, ""}),
            "{\"success\":[18446744073709551615,\"\"],\"error\":null}\n");

  platform::Error error("inner cause");
  error.context("outer text");
  // Only the outermost context shows; the inner cause is dropped.
  EXPECT_EQ(format_result_line(platform::fail(error)),
            "{\"success\":null,\"error\":\"outer text\"}\n");
}

TEST(ResultLine, EscapesExactlyTheControlBytesQuoteAndBackslash) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/ \x7f \xc3\xa9 \xe2\x82\xac", "\"/ \x7f \xc3\xa9 \xe2\x82\xac\""},  // no escaping
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  // On a mismatch the input is streamed out, naming the failing case.
  for (auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;

  // A multi-line error stays one line that a JSON reader accepts.
  std::string line = format_result_line(platform::fail(platform::Error("one\ntwo\x01\xff")));
  // The final newline is the only one, so the message's own newline went out escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto parsed = nlohmann::json::parse(line);
  EXPECT_TRUE(parsed["success"].is_null());
  // Parsing undoes the escapes, and the invalid 0xff byte comes back as the UTF-8 replacement
  // character.
  EXPECT_EQ(parsed["error"], "one\ntwo\x01\xef\xbf\xbd");
}

TEST(DurationText, LargestUnitWithTrimmedFraction) {
  using std::chrono::nanoseconds;
  // Negatives clamp to 0ns; the fraction keeps every digit up to the last nonzero one, so 15'040
  // gives 15.04µs and 1'000'001 gives 1.000001ms.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0ns"},
      {-5, "0ns"},
      {999, "999ns"},
      {1'000, "1\u00B5s"},
      {15'040, "15.04\u00B5s"},
      {731'200'000, "731.2ms"},
      {1'000'001, "1.000001ms"},
      {2'000'000'000, "2s"},
      {2'500'000'000, "2.5s"},
      {12'000'345'678, "12.000345678s"},
  };
  for (auto& [ns, text] : cases) EXPECT_EQ(duration_text(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace brisqctl
