/*
 * Table tests for small utilities: label sanitizing, ASCII-only case-insensitive comparison,
 * SHA-256 hex digests, session ids built from a process id and milliseconds, record timestamps
 * with a UTC offset, and proxy error texts.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"
#include "packages/sandbox-helper/native/sandbox/util/record_timestamp.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "packages/sandbox-helper/native/sandbox/util/session_id.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"
#include "platform/proc.hpp"

namespace sandbox {
namespace {

using namespace std::chrono;

TEST(SanitizeLabel, Table) {
  // Letters, digits, "-", "_", "." and "*" are kept and any other character becomes "_"; a
  // multibyte character gives one "_" rather than one per byte, and empty input gives "_".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "_"},
      {"h\xC3\xA9llo w\xC3\xB6rld", "h_llo_w_rld"},
      {"\xF0\x9F\x98\x80", "_"},
      {"Decision-Log_1.jsonl", "Decision-Log_1.jsonl"},
      {"*.example.com", "*.example.com"},
      {"a/b:c\\d e", "a_b_c_d_e"},
      {"\x01\x7f", "__"},
      {"a\xFF\xFE", "a__"},  // bytes that start no character count one each
  };
  for (auto& [text, label] : cases) EXPECT_EQ(sanitize_label(text), label) << text;
}

// Only ASCII letters differ by case: "@" and "`" (or "[" and "{") are one bit apart too,
// and "K" is no Kelvin sign.
TEST(Ascii, EqualIgnoringCaseAndAsciiOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"HTTPS", "https", true}, {"VELTRO_Id", "veltro_iD", true},
      {".Bat", ".BAT", true},   {"", "", true},
      {"a@b", "a`b", false},    {"[x]", "{x}", false},
      {"http", "https", false}, {"K", "\u212A", false},
      {"_", "\x7f", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;

  // 0x7F counts as ASCII; only bytes from 0x80 up fail the check.
  EXPECT_TRUE(is_ascii(std::string_view("plain.example\x7f")));
  EXPECT_FALSE(is_ascii(std::string_view("caf\xC3\xA9")));
  // The UTF-16 overload checks code units in the same way.
  EXPECT_TRUE(is_ascii(std::u16string_view(u"key")));
  EXPECT_FALSE(is_ascii(std::u16string_view(u"\u212Aey")));
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SessionId, ProcessIdAndMilliseconds) {
  // 1772352902250999999 ns becomes 1772352902250 ms, so the sub-millisecond part is truncated
  // rather than rounded.
  system_clock::time_point at{nanoseconds{1'772'352'902'250'999'999}};
  EXPECT_EQ(session_id_for(41, at), "sbx-41-1772352902250");
  // A time before the epoch is clamped to 0 instead of giving a negative number.
  EXPECT_EQ(session_id_for(7, system_clock::time_point{} - seconds{5}), "sbx-7-0");
  EXPECT_EQ(session_id_for(7, system_clock::time_point{}), "sbx-7-0");
  std::string id = default_session_id();
  std::string prefix = "sbx-" + std::to_string(platform::current_process_id()) + "-";
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
  // The lower bound shows that a real clock was read rather than a zero time.
  EXPECT_GT(std::stoll(id.substr(prefix.size())), 1'600'000'000'000LL);
}

TEST(RecordTimestamp, FractionIsShortestExactOrNone) {
  auto at = [](int64_t ns) { return system_clock::time_point{nanoseconds{ns}}; };
  const int64_t base = 1'772'352'902'000'000'000;  // 2026-03-01T08:15:02Z
  // The fraction uses 3, 6 or 9 digits, whichever is the shortest exact form, and is left out for
  // whole seconds; -1,000,000 ns floors to the previous second and gives .999.
  const std::pair<int64_t, std::string_view> cases[] = {
      {base, "2026-03-01T08:15:02+00:00"},
      {base + 250'000'000, "2026-03-01T08:15:02.250+00:00"},
      {base + 123'456'000, "2026-03-01T08:15:02.123456+00:00"},
      {base + 123'456'700, "2026-03-01T08:15:02.123456700+00:00"},
      {base + 1, "2026-03-01T08:15:02.000000001+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-1'000'000, "1969-12-31T23:59:59.999+00:00"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00+00:00"},
  };
  for (auto& [ns, text] : cases) EXPECT_EQ(record_timestamp(at(ns)), text);
}

TEST(ProxyError, DisplayForms) {
  EXPECT_EQ(proxy_io_error("x").text(), "proxy io error: x");
  EXPECT_EQ(proxy_startup_error("proxy startup timeout").text(),
            "proxy startup failed: proxy startup timeout");
  EXPECT_EQ(proxy_policy_error("p").text(), "proxy policy error: p");
  // An empty message still keeps the prefix and the ": ".
  EXPECT_EQ(proxy_request_error("").text(), "proxy request error: ");
}

}  // namespace
}  // namespace sandbox
