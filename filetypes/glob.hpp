#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace filetypes {

// Code points of a glob or a name. Bytes that are not UTF-8 become code points of
// their own above the Unicode range, so any byte string reads and compares exactly.
inline constexpr char32_t kRawByteBase = 0x110000;
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_code_point(std::string& out, char32_t cp);

struct GlobToken {
  enum class Kind {
    literal,           // one code point
    any,               // "?": one code point other than "/"
    star,              // "*": a run of code points without "/"
    recursive_prefix,  // "**/" at the start: nothing, or any run ending in "/"
    recursive_suffix,  // "/**" at the end: "/" and anything
    recursive_middle,  // "/**/": "/", or "/" with any run and "/"
    recursive_all,     // "**" alone
    char_class,        // "[...]"
    alternates,        // "{a,b}"
  };
  Kind kind = Kind::literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::vector<GlobToken>> alternatives;
};

// A parsed glob with the fixed options of this module: "*" and "?" never match "/",
// letters are case-sensitive, "\" is not an escape and reads as "/", an empty
// alternative in braces is dropped, an unclosed "[" is an error.
class Glob {
 public:
  // The error's message is the text of the parse error's kind.
  static platform::Result<Glob> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::vector<GlobToken>& tokens() const { return tokens_; }

  // The whole candidate matches. Linear in the candidate's length times the glob's size.
  bool matches(std::string_view candidate) const;

 private:
  struct Inst {
    enum class Op : uint8_t { ch, any, char_class, star, any_run, split, jump, match };
    Op op;
    uint32_t a = 0;  // ch: the code point; char_class: index; split: first target; jump: target
    uint32_t b = 0;  // split: number of targets
  };
  struct CharClass {
    bool negated;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  void compile(const std::vector<GlobToken>& tokens);
  bool class_matches(uint32_t index, char32_t c) const;

  std::string text_;
  std::vector<GlobToken> tokens_;
  std::vector<Inst> program_;
  std::vector<CharClass> classes_;
  std::vector<uint32_t> split_targets_;
};

}  // namespace filetypes
