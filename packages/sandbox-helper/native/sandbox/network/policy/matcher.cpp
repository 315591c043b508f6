/*
 * Builds a RuleList from parsed rules and answers which rule first names a host or holds an
 * address. add puts exact names and suffixes into vectors indexed by FirstIndex on their hash, and
 * each network into the PrefixTable of its family and prefix length, keyed by the address masked
 * to that prefix. Each index records the entry's vector position, so the smallest position any
 * probe returns is the earliest rule in policy order. build_policy_matcher compiles deny, then
 * allow.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"

#include <algorithm>
#include <limits>

#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"

namespace sandbox {
namespace {

// Same value as kNoEntry. The lookups treat it as no rule, and as the largest uint32_t it loses
// every std::min against a real position.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Dot counts of 63 or more share bit 63, so add and match_name must both go through this to agree.
uint64_t dot_count_bit(std::size_t dots) {
  return uint64_t{1} << std::min<std::size_t>(dots, 63);
}

uint64_t name_hash(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

uint32_t first_of(const FirstIndex<std::string>& index, std::string_view name) {
  return index.find(name, name_hash(name));
}

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

RuleList::AddressKey RuleList::masked_key(const IpAddress& address, uint8_t prefix) {
  AddressKey key;
  for (std::size_t i = 0; i < 8; ++i) {
    key.high = (key.high << 8) | address.bytes[i];
    key.low = (key.low << 8) | address.bytes[i + 8];
  }
  auto mask = [](unsigned bits) { return bits == 0 ? 0 : ~uint64_t{0} << (64 - bits); };
  key.high &= mask(std::min<unsigned>(prefix, 64));
  key.low &= mask(prefix > 64 ? prefix - 64u : 0u);
  return key;
}

uint64_t RuleList::hash(const AddressKey& key) {
  return mix(key.high ^ mix(key.low));
}

void RuleList::add(ParsedRule rule) {
  switch (rule.kind) {
    case ParsedRule::Kind::exact:
      // The index is inserted before push_back so that it records the entry's position, and before
      // host is moved away.
      exact_index_.insert(rule.host, name_hash(rule.host), static_cast<uint32_t>(exact_.size()));
      exact_.push_back({std::move(rule.host), std::move(rule.text)});
      break;
    case ParsedRule::Kind::wildcard:
      wildcard_index_.insert(rule.host, name_hash(rule.host),
                             static_cast<uint32_t>(wildcard_.size()));
      suffix_dot_counts_ |=
          dot_count_bit(static_cast<std::size_t>(std::ranges::count(rule.host, '.')));
      wildcard_.push_back({std::move(rule.host), std::move(rule.text)});
      break;
    case ParsedRule::Kind::network: {
      const IpNetwork& net = rule.network;
      auto table = std::find_if(prefix_tables_.begin(), prefix_tables_.end(), [&](auto& t) {
        return t.family == net.address.family && t.prefix == net.prefix;
      });
      if (table == prefix_tables_.end())
        table =
            prefix_tables_.insert(prefix_tables_.end(), {net.address.family, net.prefix, {}, {}});
      unsigned fixed = std::min<unsigned>(net.prefix, 8);
      unsigned low = net.address.bytes[0] & (0xff00u >> fixed);
      for (unsigned b = low; b <= (low | (0xffu >> fixed)); ++b)
        table->first_bytes[b / 64] |= uint64_t{1} << (b % 64);
      AddressKey key = masked_key(net.address, net.prefix);
      table->first.insert(key, hash(key), static_cast<uint32_t>(networks_.size()));
      networks_.push_back({std::move(rule.text), net});
      break;
    }
  }
}

std::optional<std::string_view> RuleList::match_name(std::string_view name) const {
  if (exact_.empty() && wildcard_.empty()) return std::nullopt;
  if (uint32_t i = first_of(exact_index_, name); i != kNone) return exact_[i].text;
  if (wildcard_.empty()) return std::nullopt;
  // A suffix matches the name itself or whatever follows one of its dots.
  std::size_t dots = static_cast<std::size_t>(std::ranges::count(name, '.'));
  uint32_t best = kNone;
  // dots is the number of dots in the candidate suffix, starting from the whole name. For
  // a.b.example.com the candidates run from a.b.example.com down to com, at 3, 2, 1 and 0 dots,
  // and each is probed only when some suffix has that many dots. The break comes before the
  // decrement, so dots never wraps below zero.
  for (std::size_t start = 0;; --dots) {
    if (suffix_dot_counts_ & dot_count_bit(dots))
      best = std::min(best, first_of(wildcard_index_, name.substr(start)));
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (best != kNone) return wildcard_[best].text;
  return std::nullopt;
}

uint32_t RuleList::first_network(const IpAddress& address) const {
  uint32_t best = kNone;
  for (const PrefixTable& table : prefix_tables_) {
    uint8_t b = address.bytes[0];
    if (table.family != address.family || !(table.first_bytes[b / 64] >> (b % 64) & 1)) continue;
    AddressKey key = masked_key(address, table.prefix);
    best = std::min(best, table.first.find(key, hash(key)));
  }
  return best;  // kNone when none holds it, which is kNoEntry
}

std::optional<std::string_view> RuleList::match_address(
    std::span<const IpAddress> addresses) const {
  for (const IpAddress& address : addresses) {
    if (uint32_t i = first_network(address); i != kNoEntry) return networks_[i].text;
  }
  return std::nullopt;
}

platform::Result<RuleList> compile_rule_list(std::span<const std::string> rules) {
  RuleList list;
  for (const std::string& rule : rules) list.add(TRY(parse_rule(rule)));
  return list;
}

std::optional<std::string_view> match_rule_list(const RuleList& list, std::string_view host,
                                                std::span<const IpAddress> addresses) {
  return list.match(read_destination(host, 0).name, addresses);
}

platform::Result<PolicyMatcher> build_policy_matcher(const NetworkPolicy& policy) {
  PolicyMatcher matcher;
  matcher.deny = TRY(compile_rule_list(policy.deny));
  matcher.allow = TRY(compile_rule_list(policy.allow));
  matcher.default_deny = policy.default_action == DefaultAction::deny;
  matcher.allow_list_present = !policy.allow.empty();
  return matcher;
}

}  // namespace sandbox
