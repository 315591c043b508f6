#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/policy/first_index.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/rule.hpp"
#include "platform/error.hpp"

namespace sandbox {

// One compiled deny or allow list. The rules keep their policy order within each kind;
// lookups go through hash tables, so matching costs the same for ten rules or ten
// thousand: one probe per label of the host for names and suffixes, one probe per
// distinct prefix length for networks. Immutable once built; matching takes no lock and
// allocates nothing. Names are a destination's name (read_destination), compared as they
// are.
class RuleList {
 public:
  struct NameEntry {
    std::string name;  // the host name (exact) or the suffix (wildcard)
    std::string text;
  };
  struct NetworkEntry {
    std::string text;
    IpNetwork network;
  };

  void add(ParsedRule rule);

  std::span<const NameEntry> exact() const { return exact_; }
  std::span<const NameEntry> wildcard() const { return wildcard_; }
  std::span<const NetworkEntry> networks() const { return networks_; }
  bool empty() const { return exact_.empty() && wildcard_.empty() && networks_.empty(); }

  // The text of the first matching rule: exact names first, then suffixes, then networks
  // (for the first address that any network holds); within a kind, policy order.
  std::optional<std::string_view> match(std::string_view name,
                                        std::span<const IpAddress> addresses) const {
    if (auto rule = match_name(name)) return rule;
    return match_address(addresses);
  }
  // The first exact or wildcard rule that names the host.
  std::optional<std::string_view> match_name(std::string_view name) const;
  // The first network rule holding the first address that any network holds.
  std::optional<std::string_view> match_address(std::span<const IpAddress> addresses) const;
  // True when some network rule holds `address`.
  bool holds(const IpAddress& address) const { return first_network(address) != kNoEntry; }

 private:
  struct AddressKey {
    uint64_t high = 0, low = 0;
    friend bool operator==(const AddressKey&, const AddressKey&) = default;
  };
  // Networks of one family and prefix length, by masked address.
  struct PrefixTable {
    IpAddress::Family family;
    uint8_t prefix;
    FirstIndex<AddressKey> first;
    // Bit b set: some network of the table may hold an address whose first byte is b.
    // Most addresses lie outside every network; this turns them away without a probe.
    std::array<uint64_t, 4> first_bytes{};
  };
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  // The index of the first network entry (policy order) holding `address`, or kNoEntry.
  uint32_t first_network(const IpAddress& address) const;
  static AddressKey masked_key(const IpAddress& address, uint8_t prefix);
  static uint64_t hash(const AddressKey& key);

  std::vector<NameEntry> exact_;
  std::vector<NameEntry> wildcard_;
  std::vector<NetworkEntry> networks_;
  FirstIndex<std::string> exact_index_;
  FirstIndex<std::string> wildcard_index_;
  // Bit d set: some suffix holds d dots (63 stands for 63 or more). A candidate suffix
  // of the host is probed only when a suffix with its number of dots exists.
  uint64_t suffix_dot_counts_ = 0;
  std::vector<PrefixTable> prefix_tables_;
};

// Parses every rule text in order; the first RuleError (see parse_rule) ends it.
platform::Result<RuleList> compile_rule_list(std::span<const std::string> rules);

// The first matching rule's text, or nothing. The host text is read as a destination's
// name first (read_destination: white space, a user part, brackets or a port, trailing
// dots, case, A-labels beyond ASCII). Networks are tested against the addresses only,
// never against the host text; an IPv4 network never holds an IPv6 address, IPv4-mapped
// ones included. The text points into the list.
std::optional<std::string_view> match_rule_list(const RuleList& list, std::string_view host,
                                                std::span<const IpAddress> addresses);

// The compiled policy, built once at start-up and then shared read-only by every
// connection without a lock.
struct PolicyMatcher {
  RuleList deny;
  RuleList allow;
  bool default_deny = true;
  bool allow_list_present = false;
};

// Compiles the deny list, then the allow list; the first RuleError stops it.
platform::Result<PolicyMatcher> build_policy_matcher(const NetworkPolicy& policy);

}  // namespace sandbox
