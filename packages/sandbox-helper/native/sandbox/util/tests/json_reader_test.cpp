/*
 * Tests the reader through read_document, which reads one value with sorted keys and then allows
 * only white space after it. Accepted documents are checked by their compact written form, and
 * rejected ones by their exact message and position. A fixed-seed mutation loop checks that each
 * input either fails with one positioned line or writes out to text that reads back to an equal
 * value. Valid seed documents are also compared with nlohmann's parser.
 */
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {
namespace {

platform::Result<JsonValue> read_document(std::string_view text) {
  JsonReader reader(text);
  auto value = TRY(reader.read_value());
  TRY(reader.finish());
  return value;
}

struct Accepted {
  std::string_view text;
  std::string_view written;  // compact form, keys sorted
};

TEST(JsonReader, AcceptedDocumentsAndTheirCompactForm) {
  // Each case pins a rule: white space and key order vanish, and the last repeated key wins. 2^64
  // - 1 stays unsigned while 2^64 turns float, and -2^63 stays signed while one less turns float.
  // -0 and 1e-400 become float zeros, and escapes decode while "/" and U+007F are written back
  // unescaped.
  const Accepted cases[] = {
      {" \t\r\n{ \"b\" : 1 , \"a\" : [ ] }\n ", R"({"a":[],"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      // Keys sort by their UTF-8 bytes: "é" (C3 A9) after "z".
      {"{\"\xC3\xA9\":1,\"z\":2}", "{\"z\":2,\"\xC3\xA9\":1}"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"-0", "-0.0"},
      {"0", "0"},
      {"-0.0", "-0.0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1E-2", "0.01"},
      {"1e-400", "0.0"},
      {"[true,false,null]", "[true,false,null]"},
      {R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00")",
       "\"\\\"\\\\/\\b\\f\\n\\r\\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\"\xF0\x9F\x98\x80\x7F\"", "\"\xF0\x9F\x98\x80\x7F\""},
      {"\"\\u0000\\u001f\"", "\"\\u0000\\u001f\""},
  };
  for (auto& c : cases) {
    auto value = read_document(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(write_json(*value), c.written) << c.text;
  }
}

TEST(JsonReader, NumberKinds) {
  // The index is the position in JsonValue::Storage: 2 is uint64_t, 3 is int64_t, 4 is double.
  auto kind = [](std::string_view text) { return read_document(text)->storage().index(); };
  EXPECT_EQ(kind("7"), 2u);                     // unsigned
  EXPECT_EQ(kind("-7"), 3u);                    // signed
  EXPECT_EQ(kind("-0"), 4u);                    // float
  EXPECT_EQ(kind("7.0"), 4u);                   // float
  EXPECT_EQ(kind("18446744073709551616"), 4u);  // beyond u64: float
}

TEST(JsonReader, RejectedDocumentsHaveOneExactMessage) {
  // Columns count the bytes read when the problem is found; most paths take the offending byte
  // first, so "+1" reports column 1 and "01" column 2.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"NaN", "expected value at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\xFF\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"\"\xE2\x82\"", "invalid UTF-8 in string at line 1 column 2"},          // cut short
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (auto& [text, message] : cases) {
    auto value = read_document(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().text(), message) << text;
  }
}

TEST(JsonReader, DepthIsLimitedTo127Levels) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(read_document(nested(127)));
  auto too_deep = read_document(nested(128));
  ASSERT_FALSE(too_deep);
  // The 128th "[" is taken before the depth check, so the column is 128.
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each {"a": is five bytes: 127 of them make 635, and taking the 128th "{" gives column 636.
  EXPECT_EQ(read_document(objects).error().text(), "recursion limit exceeded at line 1 column 636");
  // A deep document is refused without deep recursion.
  EXPECT_FALSE(read_document(nested(100000)));
}

TEST(JsonReader, InvalidTypeDescribesWhatItFound) {
  // A scalar is read before being described, so the column falls after it. A container has only
  // its bracket taken, giving column 1. Text that is no value reports its own syntax error
  // instead.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"42", "invalid type: integer `42`, expected a string at line 1 column 2"},
      {"-4", "invalid type: integer `-4`, expected a string at line 1 column 2"},
      {"1e2", "invalid type: floating point `100.0`, expected a string at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", "invalid type: map, expected a string at line 1 column 1"},
      {"nope", "expected ident at line 1 column 2"},
  };
  for (auto& [text, message] : cases) {
    JsonReader reader(text);
    auto value = reader.read_string();
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().text(), message);
  }
  JsonReader reader("\"x\"");
  EXPECT_EQ(reader.read_bool().error().text(),
            "invalid type: string \"x\", expected a boolean at line 1 column 3");
}

// nlohmann's view of a value, for comparing what both readers make of a document.
nlohmann::json to_nlohmann(const JsonValue& value) {
  // Objects are built with nlohmann's keyed assignment, so a repeated key keeps its last value
  // there too.
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, JsonValue::Array>) {
          auto out = nlohmann::json::array();
          for (auto& e : v) out.push_back(to_nlohmann(e));
          return out;
        } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
          auto out = nlohmann::json::object();
          for (auto& [k, e] : v) out[k] = to_nlohmann(e);
          return out;
        } else {
          // Scalars, unsigned, signed and float numbers included, go through nlohmann's own
          // constructors.
          return nlohmann::json(v);
        }
      },
      value.storage());
}

// The seeds cover nested objects and arrays, escapes with a surrogate pair, unsigned, signed and
// exponent numbers, and all three literals.
const std::string_view kSeeds[] = {
    R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","networkAccess":true},"networkPolicy":{"version":1,"default":"deny","allow":["*.example.com","10.0.0.0/8"],"logging":{"decisionLogPath":"/tmp/d.jsonl"}},"networkPolicyStrict":false})",
    R"([["insecure_none"],[1,-2,3.5e-3,"\u00e9\ud83d\ude00"],true])",
    R"({"a":[{"b":null},{"c":[[],{}]}],"d":"x\"y\\z\n"})",
};

// What a reader may say: one line ending in its position.
void expect_one_message(const platform::Error& error) {
  const std::string& text = error.text();
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  EXPECT_EQ(error.chain().size(), 1u) << text;
}

TEST(JsonReader, AgreesWithNlohmannOnValidDocuments) {
  for (auto seed : kSeeds) {
    auto ours = read_document(seed);
    ASSERT_TRUE(ours) << ours.error().text();
    // nlohmann parses the same seed on its own, and both trees must compare equal.
    EXPECT_EQ(to_nlohmann(*ours), nlohmann::json::parse(seed)) << seed;
  }
}

// Mutated documents: whatever the reader makes of them, it never crashes, fails with one
// message, and what it accepts writes out to a text that reads back to the same value.
TEST(JsonReader, MutatedDocuments) {
  // A fixed seed makes every run try the same 100000 documents.
  std::mt19937_64 random(12);
  // The alphabet mixes structural bytes, digits and number signs, literal letters, a valid
  // two-byte character, a byte starting no valid sequence and a control byte, so edits reach
  // structure, number, literal and string checks.
  const std::string_view alphabet = "{}[],:\"\\ 0123456789-+.eEtrufalsn\xC3\xA9\xFF\x01u";
  int accepted = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string text(kSeeds[random() % std::size(kSeeds)]);
    int edits = 1 + static_cast<int>(random() % 4);
    // Stops once erasures empty the text, since choosing a position needs a non-empty text.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      char c = alphabet[random() % alphabet.size()];
      // Each edit replaces one byte, inserts one, or erases 1 to 8 bytes, the erase clipped at the
      // end of the text.
      switch (random() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1 + random() % 8);
      }
    }
    auto value = read_document(text);
    if (!value) {
      expect_one_message(value.error());
      continue;
    }
    ++accepted;
    // operator== compares variants, so the round trip must keep each number's kind. Floats always
    // print with a point or an exponent, so they never read back as integers.
    auto again = read_document(write_json(*value));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *value) << text;
  }
  // Guards against mutations so harsh that nothing is accepted and the round-trip check never
  // runs.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace sandbox
