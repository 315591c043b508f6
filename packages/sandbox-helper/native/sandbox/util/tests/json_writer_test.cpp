/*
 * Tests the JSON writer on float formatting, string escaping, replacement of malformed UTF-8,
 * compact output of nested values, and whether formatted floats parse back through JsonReader to
 * the identical double.
 */
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"

namespace sandbox {
namespace {

TEST(JsonWriter, Floats) {
  // Integral values keep a ".0" up to 1.5e15 and switch to exponent form at 1e16; small values
  // stay fixed through 0.00001 and use an exponent from 1e-6 on; infinity and NaN become null.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.34, "12.34"},
      {-12.5, "-12.5"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (auto& [value, text] : cases) EXPECT_EQ(format_json_float(value), text) << text;
}

TEST(JsonWriter, StringsEscapeOnlyWhatTheyMust) {
  std::string out;
  // Only the quote, the backslash and bytes below 0x20 are escaped; "/", 0x7F and the high bytes
  // pass through unchanged.
  append_json_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  out.clear();
  append_json_string(out, std::string("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each byte that starts no valid sequence gets its own replacement character, while a sequence
  // cut short gets a single one for its maximal subpart.
  const std::pair<std::string, std::string> cases[] = {
      {"\xff\xfe", r + r},
      {"a\x80"
       "b",
       "a" + r + "b"},
      {"\xc0\xaf", r + r},          // an overlong "/"
      {"\xed\xa0\x80", r + r + r},  // a surrogate
      {"\xe2\x82"
       "A",
       r + "A"},  // cut short: one for the maximal subpart
      {"\"\xff\n", "\\\"" + r + "\\n"},
  };
  for (const auto& [bytes, written] : cases) {
    std::string out;
    append_json_string(out, bytes);
    // Streaming json_escape into the failure message shows the input bytes in readable form.
    EXPECT_EQ(out, "\"" + written + "\"") << json_escape(bytes);
    // json_escape yields the same text as append_json_string without the surrounding quotes.
    EXPECT_EQ(json_escape(bytes), written);
  }
}

TEST(JsonWriter, CompactValuesInTheOrderHeld) {
  JsonValue record = JsonValue::Object{{"z", uint64_t{1}},
                                       {"a", int64_t{-2}},
                                       {"m", JsonValue::Array{nullptr, true, 2.5}},
                                       {"e", JsonValue::Object{}}};
  // Keys come out in insertion order rather than sorted, with no spaces between tokens.
  EXPECT_EQ(write_json(record), R"({"z":1,"a":-2,"m":[null,true,2.5],"e":{}})");
}

TEST(JsonWriter, FloatsReadBackToTheSameValue) {
  for (double value : {0.1, 1.0 / 3, 2.5e-300, 123456789.125, 9007199254740993.0, 1e21, 4.9e-5}) {
    std::string text = format_json_float(value);
    JsonReader reader(text);
    auto back = reader.read_value();
    ASSERT_TRUE(back) << text;
    // Exact equality requires the text to carry enough digits to recover the same double.
    EXPECT_EQ(std::get<double>(back->storage()), value);
  }
}

}  // namespace
}  // namespace sandbox
