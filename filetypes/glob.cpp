/*
 * Turns glob text into tokens, compiles the tokens into a small program of forward-only
 * instructions, and matches a candidate by tracking the set of live program positions one code
 * point at a time. Glob::parse runs Parser, keeps the tokens for GlobSet's analysis, compiles them
 * and appends a final match instruction. matches accepts exactly when that last position is live
 * at the end. next_code_point supplies code points for both glob and candidate, so bytes that are
 * not UTF-8 compare as values of their own.
 */
#include "filetypes/glob.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/utf8.hpp"

namespace filetypes {

// Requires pos < text.size(). An ASCII byte is its own code point. A byte that starts no valid
// sequence (length 0) is consumed alone and returned as kRawByteBase plus the byte, so a lone 0xFF
// gives 0x1100FF. Otherwise the whole sequence is decoded and skipped.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return text[pos++];
  std::size_t length = platform::utf8_sequence_length(text.substr(pos));
  if (length == 0) return kRawByteBase + static_cast<unsigned char>(text[pos++]);
  char32_t cp = platform::decode_utf8(text.substr(pos), length);
  pos += length;
  return cp;
}

// The inverse of next_code_point: a raw-byte code point writes back its one original byte.
void append_code_point(std::string& out, char32_t cp) {
  if (cp >= kRawByteBase) {
    out += static_cast<char>(cp - kRawByteBase);
  } else {
    platform::append_utf8(out, cp);
  }
}

namespace {

using Kind = GlobToken::Kind;

GlobToken simple(Kind kind, char32_t ch = 0) {
  GlobToken token;
  token.kind = kind;
  token.ch = ch;
  return token;
}

// A glob's code point: "\" reads as the separator.
char32_t read_glob_char(std::string_view text, std::size_t& pos) {
  char32_t c = next_code_point(text, pos);
  return c == '\\' ? U'/' : c;
}

std::string printable(char32_t c) {
  std::string out;
  append_code_point(out, c);
  return out;
}

// Top-level tokens collect in top_. Inside braces, the current alternative collects in alt_ and
// finished ones in alts_, which "}" wraps into a single alternates token. Braces allow only one
// level.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  platform::Result<std::vector<GlobToken>> parse() {
    while (pos_ < text_.size()) {
      char32_t c = read_glob_char(text_, pos_);
      platform::Status step;
      switch (c) {
        case '?':
          target().push_back(simple(Kind::any));
          break;
        case '*':
          step = parse_star();
          break;
        case '[':
          step = parse_class();
          break;
        case '{':
          if (in_braces_) return platform::fail("nested alternate groups are not allowed");
          in_braces_ = true;
          break;
        case '}':
          // "{a,,b}" yields alternatives a and b, with the empty one dropped. "{}" yields an
          // alternates token with no alternatives, which compiles to nothing.
          if (!in_braces_) return platform::fail("unopened alternate group; missing '{'");
          end_alternative();
          top_.push_back(simple(Kind::alternates));
          top_.back().alternatives = std::move(alts_);
          alts_.clear();
          in_braces_ = false;
          break;
        case ',':
          if (in_braces_) {
            end_alternative();
          } else {
            target().push_back(simple(Kind::literal, c));
          }
          break;
        default:
          target().push_back(simple(Kind::literal, c));
      }
      // Only parse_star and parse_class set step, and a failure from either ends the parse here.
      TRY(std::move(step));
    }
    if (in_braces_) return platform::fail("unclosed alternate group; missing '}'");
    return std::move(top_);
  }

 private:
  std::vector<GlobToken>& target() { return in_braces_ ? alt_ : top_; }

  void end_alternative() {
    if (!alt_.empty()) alts_.push_back(std::move(alt_));
    // A moved-from vector has unspecified contents; clear leaves alt_ empty for the next
    // alternative.
    alt_.clear();
  }

  // Peeks one raw byte. A "\" also counts when the separator is asked for.
  bool next_is(char c) const {
    return pos_ < text_.size() && (text_[pos_] == c || (c == '/' && text_[pos_] == '\\'));
  }

  // "*", or "**": recursive when it stands as a whole path component.
  platform::Status parse_star() {
    std::vector<GlobToken>& tokens = target();
    if (!next_is('*')) {
      tokens.push_back(simple(Kind::star));
      return {};
    }
    ++pos_;
    // at_start and at_end look at the current target, so the start or end of an alternative inside
    // braces counts too.
    bool at_start = tokens.empty();
    bool after_separator =
        !tokens.empty() && tokens.back().kind == Kind::literal && tokens.back().ch == '/';
    bool at_end = pos_ == text_.size() || (in_braces_ && (next_is(',') || next_is('}')));
    bool before_separator = next_is('/');
    if (at_start && at_end) {
      tokens.push_back(simple(Kind::recursive_all));
    } else if (at_start && before_separator) {
      ++pos_;
      tokens.push_back(simple(Kind::recursive_prefix));
    } else if (after_separator && at_end) {
      tokens.back() = simple(Kind::recursive_suffix);
    } else if (after_separator && before_separator) {
      ++pos_;
      tokens.back() = simple(Kind::recursive_middle);
    } else {  // not a whole component: two plain stars
      tokens.push_back(simple(Kind::star));
      tokens.push_back(simple(Kind::star));
    }
    return {};
  }

  platform::Status parse_class() {
    GlobToken token = simple(Kind::char_class);
    // After an optional "!" or "^", the first character is taken literally even when it is "]", so
    // "[]a]" holds "]" and "a".
    if (next_is('!') || next_is('^')) {
      token.negated = true;
      ++pos_;
    }
    bool first = true;
    for (;;) {
      if (pos_ >= text_.size()) return platform::fail("unclosed character class; missing ']'");
      char32_t c = read_glob_char(text_, pos_);
      if (c == ']' && !first) break;
      first = false;
      // A "-" just before "]" is a member, not a range, so "[a-]" holds "a" and "-". "[z-a]" fails
      // as a reversed range.
      if (next_is('-') && pos_ + 1 < text_.size() && text_[pos_ + 1] != ']') {
        ++pos_;
        char32_t last = read_glob_char(text_, pos_);
        if (c > last) {
          return platform::fail(
              fmt::format("invalid range; '{}' > '{}'", printable(c), printable(last)));
        }
        token.ranges.emplace_back(c, last);
      } else {
        token.ranges.emplace_back(c, c);
      }
    }
    target().push_back(std::move(token));
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<GlobToken> top_;
  bool in_braces_ = false;
  std::vector<GlobToken> alt_;
  std::vector<std::vector<GlobToken>> alts_;
};

}  // namespace

platform::Result<Glob> Glob::parse(std::string_view text) {
  auto tokens = TRY(Parser(text).parse());
  Glob glob;
  glob.text_ = std::string(text);
  glob.tokens_ = std::move(tokens);
  glob.compile(glob.tokens_);
  // The match instruction comes last, at index n - 1, which matches checks at the end.
  glob.program_.push_back({Inst::Op::match});
  return glob;
}

// A small program for a position-set simulation. Every jump goes forward, so one
// ascending pass over the program closes a set under its jumps.
void Glob::compile(const std::vector<GlobToken>& tokens) {
  using Op = Inst::Op;
  auto here = [&] { return static_cast<uint32_t>(program_.size()); };
  // A split to the next instruction and to the one count instructions after it.
  auto skip_over = [&](uint32_t count) {
    // The targets are computed before the split is pushed, so here() + 1 is the instruction right
    // after the split.
    uint32_t first = static_cast<uint32_t>(split_targets_.size());
    split_targets_.push_back(here() + 1);
    split_targets_.push_back(here() + 1 + count);
    program_.push_back({Op::split, first, 2});
  };
  for (const GlobToken& t : tokens) {
    switch (t.kind) {
      case Kind::literal:
        program_.push_back({Op::ch, t.ch});
        break;
      case Kind::any:
        program_.push_back({Op::any});
        break;
      case Kind::star:
        program_.push_back({Op::star});
        break;
      case Kind::recursive_all:
        program_.push_back({Op::any_run});
        break;
      case Kind::recursive_prefix:
        skip_over(2);
        program_.push_back({Op::any_run});
        program_.push_back({Op::ch, '/'});
        break;
      case Kind::recursive_suffix:
        program_.push_back({Op::ch, '/'});
        program_.push_back({Op::any_run});
        break;
      case Kind::recursive_middle:
        program_.push_back({Op::ch, '/'});
        skip_over(2);
        program_.push_back({Op::any_run});
        program_.push_back({Op::ch, '/'});
        break;
      case Kind::char_class:
        program_.push_back({Op::char_class, static_cast<uint32_t>(classes_.size())});
        classes_.push_back({t.negated, t.ranges});
        break;
      case Kind::alternates: {
        if (t.alternatives.empty()) break;
        // k alternatives reserve k target slots before the split. Each slot is written by index
        // because compiling an alternative can grow split_targets_ and move it. "{a,b}" becomes 0
        // split(1, 3), 1 ch a, 2 jump, 3 ch b, 4 jump, and both jumps are patched to 5 once the
        // end is known.
        uint32_t first = static_cast<uint32_t>(split_targets_.size());
        split_targets_.resize(split_targets_.size() + t.alternatives.size());
        program_.push_back({Op::split, first, static_cast<uint32_t>(t.alternatives.size())});
        std::vector<uint32_t> jumps;
        for (std::size_t i = 0; i < t.alternatives.size(); ++i) {
          split_targets_[first + i] = here();
          compile(t.alternatives[i]);
          jumps.push_back(here());
          program_.push_back({Op::jump});
        }
        for (uint32_t j : jumps) program_[j].a = here();
        break;
      }
    }
  }
}

// The code point is tested against each range, and negated flips the result.
bool Glob::class_matches(uint32_t index, char32_t c) const {
  const CharClass& cls = classes_[index];
  bool inside = false;
  for (auto [lo, hi] : cls.ranges) {
    if (c >= lo && c <= hi) {
      inside = true;
      break;
    }
  }
  return inside != cls.negated;
}

bool Glob::matches(std::string_view candidate) const {
  using Op = Inst::Op;
  const std::size_t n = program_.size();
  const std::size_t words = (n + 63) / 64;
  // Two position sets; on the stack for any glob of ordinary size.
  std::array<uint64_t, 8> small{};
  std::vector<uint64_t> large;
  uint64_t* sets = small.data();
  // Eight words hold both sets for up to 256 instructions, four words each. 257 instructions need
  // five words per set and go to the heap.
  if (2 * words > small.size()) {
    large.assign(2 * words, 0);
    sets = large.data();
  }
  uint64_t* current = sets;
  uint64_t* next = sets + words;
  auto has = [](const uint64_t* set, uint32_t pc) { return (set[pc >> 6] >> (pc & 63)) & 1; };
  auto add = [](uint64_t* set, uint32_t pc) { set[pc >> 6] |= uint64_t{1} << (pc & 63); };
  // One ascending pass is enough because every instruction adds only later positions. star and
  // any_run add pc + 1, which allows zero repetitions, and split and jump targets always lie
  // ahead. The result tells whether the set has any position.
  auto close = [&](uint64_t* set) {
    bool any = false;
    for (uint32_t pc = 0; pc < n; ++pc) {
      if (!has(set, pc)) continue;
      any = true;
      const Inst& inst = program_[pc];
      switch (inst.op) {
        case Op::star:
        case Op::any_run:
          add(set, pc + 1);
          break;
        case Op::split:
          for (uint32_t i = 0; i < inst.b; ++i) add(set, split_targets_[inst.a + i]);
          break;
        case Op::jump:
          add(set, inst.a);
          break;
        default:
          break;
      }
    }
    return any;
  };

  add(current, 0);
  close(current);
  std::size_t pos = 0;
  while (pos < candidate.size()) {
    char32_t c = next_code_point(candidate, pos);
    std::fill(next, next + words, 0);
    // Each live position either consumes c into next or drops out. star stays at pc for any code
    // point but "/", and any_run stays for every one. split, jump and match consume nothing and
    // are left to close.
    for (uint32_t pc = 0; pc < n; ++pc) {
      if (!has(current, pc)) continue;
      const Inst& inst = program_[pc];
      switch (inst.op) {
        case Op::ch:
          if (c == inst.a) add(next, pc + 1);
          break;
        case Op::any:
          if (c != '/') add(next, pc + 1);
          break;
        case Op::char_class:
          if (class_matches(inst.a, c)) add(next, pc + 1);
          break;
        case Op::star:
          if (c != '/') add(next, pc);
          break;
        case Op::any_run:
          add(next, pc);
          break;
        default:
          break;
      }
    }
    // With no live position nothing can match later, so the rest of the candidate is not read.
    if (!close(next)) return false;
    std::swap(current, next);
  }
  // An empty candidate matches only when the closure of the start reaches match.
  return has(current, static_cast<uint32_t>(n - 1));
}

}  // namespace filetypes
