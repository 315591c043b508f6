/*
 * Files each glob of a set by its shape so that most lookups skip running its program. spell_out
 * expands a glob into forms. If every form is an exact literal, "*text" or "text*", the glob goes
 * into hash maps and lists. Any other glob goes to general_, with a prefix and a required literal
 * as cheap filters. search visits those indexes and reports glob indices above a floor. last_match
 * raises the floor as it finds matches, while matches keeps it at -1 and collects all.
 */
#include "filetypes/glob_set.hpp"

#include <algorithm>
#include <set>
#include <span>

namespace filetypes {
namespace {

using Kind = GlobToken::Kind;

// A glob spelled out as literal parts with a "*" between each two.
using Form = std::vector<std::string>;

// Beyond this many spelled-out forms a glob goes to the general matcher.
constexpr std::size_t kMaxForms = 256;

// nullopt means the glob cannot be spelled out. That covers a negated class, a range of 256 or
// more, more than kMaxForms forms, or any token other than a literal, star, class or group.
// "*.{c,h}" gives ["", ".c"] and ["", ".h"].
std::optional<std::vector<Form>> spell_out(const std::vector<GlobToken>& tokens) {
  std::vector<Form> forms{Form{""}};
  for (const GlobToken& t : tokens) {
    switch (t.kind) {
      case Kind::literal:
        for (Form& f : forms) append_code_point(f.back(), t.ch);
        break;
      case Kind::star:
        for (Form& f : forms) f.emplace_back();
        break;
      case Kind::char_class: {
        if (t.negated) return std::nullopt;
        std::vector<char32_t> members;
        for (auto [lo, hi] : t.ranges) {
          // Checked before expanding, so a wide range is never walked.
          if (hi - lo >= kMaxForms) return std::nullopt;
          for (char32_t c = lo; c <= hi; ++c) members.push_back(c);
        }
        std::sort(members.begin(), members.end());
        // Duplicates are removed, so "[aa]" adds one form, not two.
        members.erase(std::unique(members.begin(), members.end()), members.end());
        if (forms.size() * members.size() > kMaxForms) return std::nullopt;
        std::vector<Form> out;
        for (const Form& f : forms) {
          for (char32_t c : members) {
            out.push_back(f);
            append_code_point(out.back().back(), c);
          }
        }
        forms = std::move(out);
        break;
      }
      case Kind::alternates: {
        if (t.alternatives.empty()) break;
        std::vector<Form> out;
        for (const auto& alternative : t.alternatives) {
          auto tails = spell_out(alternative);
          if (!tails || forms.size() * tails->size() + out.size() > kMaxForms) return std::nullopt;
          for (const Form& f : forms) {
            for (const Form& tail : *tails) {
              Form joined = f;
              // The tail's first part joins the form's last part and its later parts follow, so a
              // star inside an alternative keeps its place.
              joined.back() += tail.front();
              joined.insert(joined.end(), tail.begin() + 1, tail.end());
              out.push_back(std::move(joined));
            }
          }
        }
        forms = std::move(out);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return forms;
}

bool is_literal(const Form& f) {
  return f.size() == 1;
}
bool is_suffix(const Form& f) {
  return f.size() == 2 && f[0].empty();
}
bool is_prefix(const Form& f) {
  // A prefix needs text because prefixes are bucketed by their first byte. "*" alone spells as
  // ["", ""], a suffix of "" that every candidate ends with.
  return f.size() == 2 && !f[0].empty() && f[1].empty();
}

// The literal a glob's every match starts with, and the longest literal run every
// match holds somewhere.
std::pair<std::string, std::string> required_literals(const std::vector<GlobToken>& tokens) {
  std::string prefix, run, longest;
  bool leading = true;
  for (const GlobToken& t : tokens) {
    if (t.kind == Kind::literal) {
      append_code_point(run, t.ch);
      if (leading) append_code_point(prefix, t.ch);
      continue;
    }
    leading = false;
    if (run.size() > longest.size()) longest = run;
    run.clear();
  }
  if (run.size() > longest.size()) longest = run;
  return {std::move(prefix), std::move(longest)};
}

bool has_separator(std::string_view s) {
  return s.find('/') != std::string_view::npos;
}

}  // namespace

GlobSet::GlobSet(std::vector<Glob> globs) : globs_(std::move(globs)) {
  for (uint32_t i = 0; i < globs_.size(); ++i) add(i);
  // The sort is stable, so each first-byte bucket keeps the ascending glob order that search walks
  // backwards. prefix_start_[b] to prefix_start_[b + 1] then spans the bucket of byte b.
  std::stable_sort(prefixes_.begin(), prefixes_.end(), [](const Affix& a, const Affix& b) {
    return static_cast<unsigned char>(a.text[0]) < static_cast<unsigned char>(b.text[0]);
  });
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    prefix_start_[b] = static_cast<uint32_t>(at);
    while (at < prefixes_.size() && static_cast<unsigned char>(prefixes_[at].text[0]) == b) ++at;
  }
  prefix_start_[256] = static_cast<uint32_t>(at);
}

void GlobSet::add(uint32_t index) {
  auto forms = spell_out(globs_[index].tokens());
  bool simple = forms && std::all_of(forms->begin(), forms->end(), [](const Form& f) {
                  return is_literal(f) || is_suffix(f) || is_prefix(f);
                });
  if (!simple) {
    auto [prefix, required] = required_literals(globs_[index].tokens());
    general_.push_back({index, std::move(prefix), std::move(required)});
    return;
  }
  for (Form& f : *forms) {
    if (is_literal(f)) {
      std::vector<uint32_t>& owners = literals_[f[0]];
      // add runs in ascending index, so each owner list stays ascending. Only a repeat from the
      // same glob, as in "{a,a}", is skipped.
      if (owners.empty() || owners.back() != index) owners.push_back(index);
    } else if (is_suffix(f)) {
      // Keyed by the text after the last dot, so "*.tar.gz" is filed under "gz".
      std::size_t dot = f[1].rfind('.');
      if (dot == std::string::npos) {
        plain_suffixes_.push_back({std::move(f[1]), index});
      } else {
        suffixes_by_extension_[f[1].substr(dot + 1)].push_back({std::move(f[1]), index});
      }
    } else {
      prefixes_.push_back({std::move(f[0]), index});
    }
  }
}

template <class Found>
void GlobSet::search(std::string_view candidate, int64_t& floor, Found&& found) const {
  // A star stands for a run without "/". When the candidate holds a "/", the span a star covers
  // must not contain one. suffix_hit therefore checks the part before the suffix, and prefix_hit
  // the part after the prefix.
  const bool slashed = has_separator(candidate);
  // Each list is in ascending glob order: walk it backwards down to the floor.
  auto scan = [&](const auto& list, auto&& hit) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (static_cast<int64_t>(it->glob) <= floor) break;
      if (hit(it->text)) found(it->glob);
    }
  };
  auto suffix_hit = [&](const std::string& s) {
    return candidate.ends_with(s) &&
           !(slashed && has_separator(candidate.substr(0, candidate.size() - s.size())));
  };
  auto prefix_hit = [&](const std::string& p) {
    return candidate.starts_with(p) && !(slashed && has_separator(candidate.substr(p.size())));
  };

  if (auto it = literals_.find(candidate); it != literals_.end()) {
    for (auto g = it->second.rbegin(); g != it->second.rend() && *g > floor; ++g) found(*g);
  }
  // A candidate that ends with a dotted suffix has the same text after its last dot as that
  // suffix, so only this one bucket can hit.
  if (std::size_t dot = candidate.rfind('.'); dot != std::string_view::npos) {
    if (auto it = suffixes_by_extension_.find(candidate.substr(dot + 1));
        it != suffixes_by_extension_.end()) {
      scan(it->second, suffix_hit);
    }
  }
  scan(plain_suffixes_, suffix_hit);
  if (!candidate.empty()) {
    auto first = static_cast<unsigned char>(candidate[0]);
    std::span<const Affix> bucket(prefixes_.data() + prefix_start_[first],
                                  prefixes_.data() + prefix_start_[first + 1]);
    scan(bucket, prefix_hit);
  }
  for (auto g = general_.rbegin(); g != general_.rend() && g->glob > floor; ++g) {
    if (!candidate.starts_with(g->prefix)) continue;
    // When required is no longer than prefix, it is the prefix itself or empty, which the check
    // above already covers.
    if (g->required.size() > g->prefix.size() &&
        candidate.find(g->required) == std::string_view::npos) {
      continue;
    }
    if (globs_[g->glob].matches(candidate)) found(g->glob);
  }
}

std::optional<uint32_t> GlobSet::last_match(std::string_view candidate) const {
  int64_t best = -1;
  // best doubles as the floor, so once glob 7 matches, every list stops at index 7 or below.
  search(candidate, best, [&](uint32_t g) { best = std::max<int64_t>(best, g); });
  if (best < 0) return std::nullopt;
  return static_cast<uint32_t>(best);
}

void GlobSet::matches(std::string_view candidate, std::vector<uint32_t>& out) const {
  out.clear();
  int64_t floor = -1;
  // A glob with several forms can be reported more than once, hence the sort and unique.
  search(candidate, floor, [&](uint32_t g) { out.push_back(g); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Each index kind counts distinct globs, while general_ holds one entry per glob.
GlobSet::Census GlobSet::census() const {
  std::set<uint32_t> literal, suffix, prefix;
  for (const auto& [text, owners] : literals_) literal.insert(owners.begin(), owners.end());
  for (const auto& [ext, list] : suffixes_by_extension_) {
    for (const Affix& a : list) suffix.insert(a.glob);
  }
  for (const Affix& a : plain_suffixes_) suffix.insert(a.glob);
  for (const Affix& a : prefixes_) prefix.insert(a.glob);
  return {literal.size(), suffix.size(), prefix.size(), general_.size()};
}

}  // namespace filetypes
