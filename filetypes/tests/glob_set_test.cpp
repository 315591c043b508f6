/*
 * Cross-checks GlobSet against a regular-expression translation of each glob, over the default
 * table's globs plus extra forms aimed at the general matcher. Candidate names come from a seeded
 * generator, mostly by filling in a random glob so many names match, and sometimes mutated to land
 * just off a match. Each name must give the same ascending match list and the same last match from
 * both. An empty set is checked separately.
 */
#include "filetypes/glob_set.hpp"

#include <gtest/gtest.h>

#include <random>

// g++ 12 with the sanitizers warns falsely inside <regex>'s std::function use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "filetypes/default_types.hpp"

namespace filetypes {
namespace {

// A plain translation of one glob into a regular expression, written apart from the
// parser so the two can disagree. ASCII globs only.
class ReferenceGlob {
 public:
  explicit ReferenceGlob(std::string_view glob) : re_(translate(glob)) {}
  // regex_match succeeds only when the expression covers the whole name, as a glob must.
  bool matches(const std::string& name) const { return std::regex_match(name, re_); }

 private:
  // A glob backslash is written as the separator "/", matching how candidate names are read.
  static std::string translate(std::string_view g) {
    std::string re;
    for (std::size_t i = 0; i < g.size(); ++i) {
      char c = g[i] == '\\' ? '/' : g[i];
      auto separator_at = [&](std::size_t j) { return g[j] == '/' || g[j] == '\\'; };
      if (c == '*' && i + 1 < g.size() && g[i + 1] == '*') {
        bool start = i == 0 || g[i - 1] == '{' || g[i - 1] == ',';
        bool end = i + 2 == g.size() || g[i + 2] == '}' || g[i + 2] == ',';
        bool before = i + 2 < g.size() && separator_at(i + 2);
        if (start && end) {
          re += ".*";
        } else if (start && before) {
          re += "(?:.*/)?";
          ++i;
        } else if (end) {  // after a separator, already written as "/"
          re += ".*";
        } else {  // "/**/": the "/" is written; one more optional run ending in "/"
          re += "(?:.*/)?";
          ++i;
        }
        ++i;
      } else if (c == '*') {
        re += "[^/]*";
      } else if (c == '?') {
        re += "[^/]";
      } else if (c == '[') {
        // A leading "!" or "^" negates the class.
        std::size_t j = i + 1;
        re += '[';
        if (g[j] == '!' || g[j] == '^') {
          re += '^';
          ++j;
        }
        std::size_t first = j;
        // The loop stops at "]" only after the first member, so a "]" right after "[" is a member.
        // A "-" between members forms a range; elsewhere it is escaped as a literal.
        for (; j == first || g[j] != ']'; ++j) {
          char m = g[j] == '\\' ? '/' : g[j];
          if (m == '-' && j != first && g[j + 1] != ']') {
            re += '-';
          } else {
            if (!std::isalnum(static_cast<unsigned char>(m))) re += '\\';
            re += m;
          }
        }
        re += ']';
        i = j;
      } else if (c == '{') {
        re += "(?:";
      } else if (c == '}') {
        re += ')';
      } else if (c == ',' && re.find("(?:") != std::string::npos && g.find('}', i) != g.npos &&
                 g.rfind('{', i) != g.npos) {
        // A comma becomes alternation only after some "(?:" was written and with a "{" before it
        // and a "}" after; any other comma falls through to the escaped literal below.
        re += '|';
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/') {
        re += c;
      } else {
        re += '\\';
        re += c;
      }
    }
    // Empty alternatives are dropped.
    for (std::string empty : {"(?:|", "||", "|)"}) {
      std::string kept = empty == "(?:|" ? "(?:" : empty == "||" ? "|" : ")";
      for (std::size_t at; (at = re.find(empty)) != std::string::npos;)
        re.replace(at, empty.size(), kept);
    }
    return re;
  }

  std::regex re_;
};

// Globs beyond the table's own forms, for the general matcher.
constexpr std::string_view kExtraGlobs[] = {
    "?.c",        "[!a-c]*",     "*.{rs,go,}", "{Make,CMake}file*", "a*b*c",    "**/README",
    "src/**",     "src/**/*.rs", "**",         "*[0-9]?",           "x\\*.md",  "*.[!ch]",
    "{,a}{b,}.x", "lib*.so.*",   "*-*-*",      "[a-c][x-z]*.h",     "*.rs.bak", "*",
};

// Each row's globs appear once per name, so aliased rows come twice, as in a matcher with every
// name selected. The extra globs follow with the highest indices.
std::vector<std::string> glob_pool() {
  std::vector<std::string> globs;
  for (const DefaultFileType& row : default_file_types()) {
    for (std::size_t n = 0; n < row.names.size(); ++n)
      globs.insert(globs.end(), row.globs.begin(), row.globs.end());
  }
  globs.insert(globs.end(), std::begin(kExtraGlobs), std::end(kExtraGlobs));
  return globs;
}

class NameMaker {
 public:
  explicit NameMaker(const std::vector<std::string>& globs) : globs_(globs) {}

  // One name in four is random text of up to 11 characters; the rest fill in a random glob from
  // the pool. One in three is then mutated.
  std::string next() {
    std::string name;
    switch (pick(4)) {
      case 0:
        name = random_text(pick(12));
        break;
      default:
        name = instantiate(globs_[pick(globs_.size())]);
    }
    if (pick(3) == 0) mutate(name);
    return name;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  char random_char() {
    // The alphabet mixes separator, dot, dash, underscore, digits and both cases of a few letters,
    // so random text can hit classes and extensions.
    static constexpr std::string_view alphabet = "abcdhmsxyzACHMERS0129.-_/E";
    return alphabet[pick(alphabet.size())];
  }
  std::string random_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += random_char();
    return s;
  }

  // "*" gives up to 3 random characters and "?" one. A class usually gives one of its listed
  // bytes, so "!" or a range hyphen may be picked literally, and one time in four a random
  // character. Braces give one alternative, filled in recursively, split on commas without
  // nesting.
  std::string instantiate(std::string_view g) {
    std::string out;
    for (std::size_t i = 0; i < g.size(); ++i) {
      char c = g[i];
      if (c == '*') {
        out += random_text(pick(4));
      } else if (c == '?') {
        out += random_char();
      } else if (c == '[') {
        // The search for "]" starts two past "[", so a "]" that is the first member stays inside
        // the class.
        std::size_t close = g.find(']', i + 2);
        std::string_view members = g.substr(i + 1, close - i - 1);
        out += pick(4) == 0 ? random_char() : members[pick(members.size())];
        i = close;
      } else if (c == '{') {
        std::size_t close = g.find('}', i);
        std::string_view body = g.substr(i + 1, close - i - 1);
        std::vector<std::string_view> alternatives;
        for (std::size_t from = 0;;) {
          std::size_t comma = body.find(',', from);
          alternatives.push_back(body.substr(from, comma - from));
          if (comma == body.npos) break;
          from = comma + 1;
        }
        out += instantiate(alternatives[pick(alternatives.size())]);
        i = close;
      } else {
        out += c == '\\' ? '/' : c;
      }
    }
    return out;
  }

  // Flips case, deletes a character, inserts a random one, appends ".bak" or prepends "x", each
  // landing just off a glob's edge.
  void mutate(std::string& name) {
    std::size_t at = name.empty() ? 0 : pick(name.size());
    switch (pick(5)) {
      case 0:
        if (!name.empty())
          name[at] = std::isupper(name[at]) ? std::tolower(name[at]) : std::toupper(name[at]);
        break;
      case 1:
        if (!name.empty()) name.erase(at, 1);
        break;
      case 2:
        name.insert(name.begin() + at, random_char());
        break;
      case 3:
        name += ".bak";
        break;
      default:
        name = "x" + name;
    }
  }

  const std::vector<std::string>& globs_;
  // A fixed seed makes every run draw the same names, so a failure repeats.
  std::mt19937 rng_{20261214};
};

// The census checks that the general and prefix strategies hold globs, so both paths are
// exercised.
TEST(GlobSet, AgreesWithAPlainTranslationOfEachGlob) {
  std::vector<std::string> texts = glob_pool();
  std::vector<Glob> globs;
  std::vector<ReferenceGlob> reference;
  for (const std::string& text : texts) {
    auto glob = Glob::parse(text);
    ASSERT_TRUE(glob) << text;
    globs.push_back(std::move(*glob));
    reference.emplace_back(text);
  }
  GlobSet set(std::move(globs));
  auto census = set.census();
  EXPECT_GT(census.general, 0u);  // every strategy takes part
  EXPECT_GT(census.prefix, 0u);

  NameMaker names(texts);
  std::vector<uint32_t> got;
  int disagreements = 0;
  // Stops after 10 disagreements to keep the failure report short.
  for (int n = 0; n < 3000 && disagreements < 10; ++n) {
    std::string name = names.next();
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < reference.size(); ++i) {
      if (reference[i].matches(name)) expected.push_back(i);
    }
    set.matches(name, got);
    std::optional<uint32_t> last;
    if (!expected.empty()) last = expected.back();
    // expected is filled in ascending index order, so its back is the largest match that
    // last_match must return.
    if (got != expected || set.last_match(name) != last) {
      ++disagreements;
      ADD_FAILURE() << "name \"" << name << "\": " << got.size() << " globs matched, expected "
                    << expected.size()
                    << (expected.empty() ? "" : ", e.g. " + texts[expected.back()]);
    }
  }
}

// matches clears out first even for an empty set, so the preset 7 must be gone.
TEST(GlobSet, EmptySetMatchesNothing) {
  GlobSet set;
  std::vector<uint32_t> got{7};
  set.matches("x", got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(set.last_match(""), std::nullopt);
}

}  // namespace
}  // namespace filetypes
