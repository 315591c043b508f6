#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filetypes/glob.hpp"

namespace filetypes {

// Many globs compiled into a few strategies, each glob going to the cheapest one that
// answers for it exactly: whole names, a literal after a leading "*" (found through the
// name's extension), a literal before a trailing "*", and the general matcher for the
// rest. Small character classes and braces are first spelled out into those forms.
// Globs are numbered from 0 in the order given. Immutable once built; matching takes
// no lock and allocates nothing.
class GlobSet {
 public:
  GlobSet() = default;
  explicit GlobSet(std::vector<Glob> globs);

  std::size_t size() const { return globs_.size(); }
  bool empty() const { return globs_.empty(); }
  const Glob& glob(uint32_t index) const { return globs_[index]; }

  // The largest index of a glob matching the whole candidate.
  std::optional<uint32_t> last_match(std::string_view candidate) const;
  // Every matching index, ascending, into out (cleared first).
  void matches(std::string_view candidate, std::vector<uint32_t>& out) const;

  // How many globs each strategy holds whole or in part (for tests and benchmarks).
  struct Census {
    std::size_t literal = 0, suffix = 0, prefix = 0, general = 0;
  };
  Census census() const;

 private:
  struct Affix {
    std::string text;
    uint32_t glob;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

  void add(uint32_t index);
  // Calls found(glob index) for the hits above floor; found may raise floor to prune.
  template <class Found>
  void search(std::string_view candidate, int64_t& floor, Found&& found) const;

  std::vector<Glob> globs_;
  StringMap<std::vector<uint32_t>> literals_;
  // Suffixes holding a ".", keyed by what follows their last "."; then the others.
  StringMap<std::vector<Affix>> suffixes_by_extension_;
  std::vector<Affix> plain_suffixes_;
  // Prefixes grouped by first byte: prefix_start_[b] .. prefix_start_[b + 1].
  std::vector<Affix> prefixes_;
  std::array<uint32_t, 257> prefix_start_{};
  // Globs for the general matcher, with literals every match must hold: a cheap test
  // that turns most names away before the matcher runs.
  struct General {
    uint32_t glob;
    std::string prefix;    // the literal the glob starts with
    std::string required;  // the longest literal run outside braces
  };
  std::vector<General> general_;
};

}  // namespace filetypes
