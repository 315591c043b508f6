/*
 * Checks quote_argument against a table of arguments and expected forms, and build_command_line's
 * terminated UTF-16 result. It also tests join_command_line's cut of the summary at 200 bytes
 * without splitting a UTF-8 character, and escape_control_characters on C0, DEL and C1 controls.
 */
#include "packages/sandbox-helper/native/sandbox/runner/command_line.hpp"

#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/runner/command_log.hpp"

namespace sandbox {
namespace {

TEST(CommandLine, Quoting) {
  struct Case {
    std::string argument, quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a b", R"("a b")"},
      {R"(C:\path\file.txt)", R"(C:\path\file.txt)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\My Dir\)", R"("C:\My Dir\\")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(a"b)", R"("a\"b")"},
      {"tab\there", "\"tab\there\""},
      {"nbsp\u00a0x", "\"nbsp\u00a0x\""},
      {"ideographic\u3000x", "\"ideographic\u3000x\""},
      {"zero\u200bwidth", "zero\u200bwidth"},  // not White_Space
      {R"(\\server\share)", R"(\\server\share)"},
      {"caf\u00e9", "caf\u00e9"},
  };
  // Each failing row is reported with its argument, so the case is named without an index.
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;

  // The final zero is part of the result: the text is 22 units and the terminator makes 23; for
  // "my prog", 9 quoted units plus the zero make 10.
  EXPECT_EQ(build_command_line({"git", "commit", "-m", "a b", ""}),
            std::u16string(u"git commit -m \"a b\" \"\"\0", 23));
  EXPECT_EQ(build_command_line({"my prog"}), std::u16string(u"\"my prog\"\0", 10));
}

TEST(CommandLine, SummaryIsCutAt200BytesBeforeASplitCharacter) {
  struct Case {
    std::vector<std::string> command;
    std::string summary;
  };
  // Each case ends at or across the 200-byte limit by a known number of bytes.
  const std::string a199(199, 'a'), a198(198, 'a');
  // 125 x's, a space and 74 y's make exactly 200 bytes; "a199 + bc" is 201 bytes and is cut to
  // 200.
  const Case cases[] = {
      {{"git", "status"}, "git status"},
      {{std::string(125, 'x'), std::string(124, 'y')},
       std::string(125, 'x') + " " + std::string(74, 'y')},
      {{a199 + "b"}, a199 + "b"},
      {{a199 + "bc"}, a199 + "b"},
      {{a199 + "\u00e9"}, a199},                     // 2 bytes across the limit
      {{a198 + "\u20ac"}, a198},                     // 3 bytes
      {{a198 + "\U0001F600"}, a198},                 // 4 bytes, cut after its second
      {{a198 + "\u00e9x"}, a198 + "\u00e9"},         // ends exactly at the limit
      {{a199 + "\x80\x80\x80\x80"}, a199 + "\x80"},  // not text: cut anyway
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(join_command_line(c.command), c.summary);
}

TEST(CommandLog, ControlCharactersAreEscaped) {
  // A newline inside an argument becomes \x0a, so one entry cannot start a second log line.
  EXPECT_EQ(escape_control_characters("START: echo a\nSUCCESS: forged"),
            "START: echo a\\x0aSUCCESS: forged");
  EXPECT_EQ(escape_control_characters("\r\t\x1b[1m\x7f"), "\\x0d\\x09\\x1b[1m\\x7f");
  EXPECT_EQ(escape_control_characters("nel\u0085 csi\u009b"), "nel\\u0085 csi\\u009b");
  EXPECT_EQ(escape_control_characters("caf\u00e9 C:\\x \u00a0"), "caf\u00e9 C:\\x \u00a0");
}

}  // namespace
}  // namespace sandbox
